#pragma once

#include "TramontelMappingRule.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The rules of one mapping file, compiled: the rules in file order, the
// lines that were skipped and why, and the indexes that find the rules of a
// message without looking at the others:
// - MIDI to OSC: a table per device alias named in the file (and one for
//   the rules of every device) by kind, channel and number, each entry the
//   ids of its rules in file order; a parameter (nrpn, rpn) by a hash of
//   kind, channel and number. Finding the rules of a message costs the same
//   with 1 rule or 10,000 (but for nrpn and rpn rules of more than 128
//   parameters at once, which are looked through one by one).
// - OSC to MIDI: the addresses without placeholders by a hash, the others
//   by a hash of their first part when it is plain text.
//
// Immutable once made: built whole (on any thread but the MIDI thread, it
// takes its time), then handed around as a shared_ptr<const> and read by
// any number of threads at once.
class TramontelMappingSet {
 public:
  using Rule = TramontelMappingRule;
  using RuleId = std::uint32_t;

  struct Skipped {
    int line = 0;  // 1 for the first line
    std::string reason;
  };

  // One line of the file as read, in file order: a rule (`rule` >= 0, its
  // id) or a skipped line (`skipped` >= 0, its index in skipped()).
  struct Line {
    int line = 0;
    int rule = -1;
    int skipped = -1;
  };

  // Reads a whole mapping file's text (line ends and a byte-order mark as
  // the settings file has them). Never throws but std::bad_alloc.
  static std::shared_ptr<const TramontelMappingSet> fromText(const std::string& text);
  // No rules at all.
  static std::shared_ptr<const TramontelMappingSet> empty();

  const std::vector<Rule>& rules() const { return rules_; }
  const std::vector<Skipped>& skipped() const { return skipped_; }
  const std::vector<Line>& lines() const { return lines_; }

  // The console line of a skipped line of the file shown as `fileName`:
  // "MAPPINGS [show.map] line 7 skipped: channel 17 outside 1..16\n"
  // (control characters of the name and the reason escaped).
  static std::string skippedText(const std::string& fileName, const Skipped& skipped);
  // "show.map: 12 rules, 1 skipped" ("1 rule", and without the skipped part
  // when none was).
  std::string countText(const std::string& fileName) const;

  // The table of rules of the device with `alias` (null or empty: a device
  // without one): 0 when the file names no rule for that alias.
  int deviceTable(const char* alias) const;

  // Appends to `found` the ids of the rules working MIDI to OSC of the kind
  // `kind` on channel 1..16 and number (0 for the kinds without one) for a
  // message of the device of `table` (see deviceTable()): those for every
  // device and those of the table, in no set order (sort them for file
  // order). Allocates only while `found` grows.
  void findForward(int table, Rule::Kind kind, int channel, int number, std::vector<RuleId>& found) const;
  // Whether a rule of `kind` (cc14, nrpn or rpn) could take a message on
  // channel 1..16 of the device of `table`: then that channel's CCs for it
  // are gathered into values, not sent one by one.
  bool asksFor(int table, Rule::Kind kind, int channel) const;

  // Appends to `found` the ids of the rules working OSC to MIDI that could
  // have made `address`, in no set order (the caller sorts them and reads
  // the placeholders back to see which did).
  void findBackward(const std::string& address, std::vector<RuleId>& found) const;

 private:
  TramontelMappingSet() = default;
  void add(const Rule& rule, int line);
  void addSkipped(const std::string& reason, int line);
  void build();

  // A list of rule ids in `ids_`.
  struct Span {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  // Entries of a table: kind x (0 for every channel, 1..16) x number 0..127.
  static constexpr std::size_t kChannelSlots = 17;
  static constexpr std::size_t kTableSize = Rule::kKindCount * kChannelSlots * 128;
  static std::size_t slotOf(Rule::Kind kind, int channelSlot, int number) {
    return (static_cast<std::size_t>(kind) * kChannelSlots + static_cast<std::size_t>(channelSlot)) * 128 +
           static_cast<std::size_t>(number);
  }
  // Key of a parameter's entry: table, kind, channel slot, parameter.
  static std::uint64_t parameterKey(int table, Rule::Kind kind, int channelSlot, int number) {
    return (static_cast<std::uint64_t>(table) << 32) | (static_cast<std::uint64_t>(kind) << 24) |
           (static_cast<std::uint64_t>(channelSlot) << 16) | static_cast<std::uint64_t>(number);
  }
  void appendSpan(const Span& span, std::vector<RuleId>& found) const;

  std::vector<Rule> rules_;
  std::vector<Skipped> skipped_;
  std::vector<Line> lines_;

  // Table 0: the rules of every device; table i: those of aliases_[i - 1].
  std::vector<std::string> aliases_;
  std::vector<std::vector<Span>> tables_;
  std::unordered_map<std::uint64_t, Span> parameters_;
  // Per table and kind (nrpn, rpn): the rules of many parameters.
  std::vector<std::vector<RuleId>> wideParameters_;
  // Per table: bit (kind * 16 + channel - 1) set when asksFor().
  std::vector<std::vector<bool>> asks_;
  std::vector<RuleId> ids_;

  std::unordered_map<std::string, std::vector<RuleId>> exactAddresses_;
  std::unordered_map<std::string, std::vector<RuleId>> addressesByFirstPart_;
  std::vector<RuleId> otherAddresses_;
};
