/*
 * Compiles the text of a mapping file into rules and lookup indexes, so that a MIDI message or an
 * OSC address reaches its candidate rules without a walk over the whole file. fromText() collects
 * the rules and the skipped lines, then build() derives the indexes from the finished list. A
 * rule's id is its position in that list, so ids sorted upwards are in file order. MIDI lookups
 * follow spans into one shared id array, OSC lookups go through hashes of the address. The table
 * number that findForward() and asksFor() take comes from deviceTable() and holds for the same set
 * alone.
 */
#include "TramontelMappingSet.h"

#include "TramontelMappingParser.h"
#include "ofEscapeControls.h"
#include "ofxConfigLineReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using Rule = TramontelMappingRule;
using Kind = Rule::Kind;

// The index of nrpn or rpn among the two parameter kinds.
std::size_t parameterIndex(Kind kind) { return kind == Kind::nrpn ? 0 : 1; }

bool isParameter(Kind kind) { return kind == Kind::nrpn || kind == Kind::rpn; }

// A parameter rule of more numbers than this is looked through, not indexed.
constexpr int kMostIndexedParameters = 128;

// The most places the rules of one file may take in the index (4 bytes
// each): 1 MiB of the widest rules would take gigabytes otherwise.
constexpr std::size_t kMostIndexPlaces = std::size_t{1} << 23;

// The places of a rule in the index (see build()).
std::size_t placesOf(const TramontelMappingRule& rule) {
  if (!rule.worksForward()) return 0;
  // High minus low is one less than the count of numbers: 0..127 is still indexed, 0..128 is not.
  // build() repeats this test and has to agree with it.
  if (isParameter(rule.kind) && rule.numberHigh - rule.numberLow >= kMostIndexedParameters) return 0;
  const bool everyChannel = rule.anyChannel || (rule.channelLow == 1 && rule.channelHigh == 16);
  // Counts what forEachSlot in build() visits, where a rule of all 16 channels uses the single
  // slot 0. Channels 1..4 with numbers 0..127 take 4 * 128 = 512 places, "*" with the same numbers
  // takes 128.
  const std::size_t channels = everyChannel ? 1 : static_cast<std::size_t>(rule.channelHigh - rule.channelLow + 1);
  return channels * static_cast<std::size_t>(rule.numberHigh - rule.numberLow + 1);
}

// The first part of an address: up to its second '/', or all of it.
std::string firstPartOf(const std::string& address) {
  // The search starts at 1 to pass over the leading '/': "/synth/1/cut" gives "/synth", and
  // "/synth" comes back whole. build() must cut its keys the same way, or findBackward() would
  // miss them.
  const std::size_t slash = address.find('/', 1);
  return slash == std::string::npos ? address : address.substr(0, slash);
}

}  // namespace

std::shared_ptr<const TramontelMappingSet> TramontelMappingSet::fromText(const std::string& text) {
  std::shared_ptr<TramontelMappingSet> set(new TramontelMappingSet());
  int lineNumber = 0;
  std::size_t places = 0;
  TramontelMappingRule rule;
  std::string reason;
  ofxConfigLineReader reader(TramontelMappingParser::kMaxLineLength, [&](const std::string& line, bool tooLong) {
    // Lines that yield no rule count too, so the numbers reported are those of the file.
    ++lineNumber;
    if (tooLong) {
      set->addSkipped("longer than 4096 characters", lineNumber);
      return;
    }
    switch (TramontelMappingParser::parseLine(line, rule, reason)) {
      case TramontelMappingParser::Outcome::nothing: break;
      case TramontelMappingParser::Outcome::rule:
        // Tested before the rule is added: a refused rule uses up no places, and a smaller one
        // further down may still fit. The limit also keeps positions in ids_ well within the 32
        // bits of Span::first.
        if (places + placesOf(rule) > kMostIndexPlaces) {
          set->addSkipped("the rules before it fill the index (8388608 MIDI controls in all)", lineNumber);
          break;
        }
        places += placesOf(rule);
        set->add(rule, lineNumber);
        break;
      case TramontelMappingParser::Outcome::skipped: set->addSkipped(reason, lineNumber); break;
    }
  });
  reader.feed(text.data(), text.size());
  reader.finish();
  set->build();
  return set;
}

std::shared_ptr<const TramontelMappingSet> TramontelMappingSet::empty() { return fromText(std::string()); }

void TramontelMappingSet::add(const Rule& rule, int line) {
  // The id is the size before the push, so the line is recorded first.
  lines_.push_back(Line{line, static_cast<int>(rules_.size()), -1});
  rules_.push_back(rule);
}

void TramontelMappingSet::addSkipped(const std::string& reason, int line) {
  lines_.push_back(Line{line, -1, static_cast<int>(skipped_.size())});
  skipped_.push_back(Skipped{line, reason});
}

std::string TramontelMappingSet::skippedText(const std::string& fileName, const Skipped& skipped) {
  return "MAPPINGS [" + ofEscapeControls(fileName) + "] line " + std::to_string(skipped.line) +
         " skipped: " + ofEscapeControls(skipped.reason) + "\n";
}

std::string TramontelMappingSet::countText(const std::string& fileName) const {
  std::string text = ofEscapeControls(fileName) + ": " + std::to_string(rules_.size()) + (rules_.size() == 1 ? " rule" : " rules");
  if (!skipped_.empty()) text += ", " + std::to_string(skipped_.size()) + " skipped";
  return text;
}

int TramontelMappingSet::deviceTable(const char* alias) const {
  if (alias == nullptr || *alias == '\0') return 0;
  for (std::size_t i = 0; i < aliases_.size(); ++i) {
    // Named devices count from 1, since table 0 holds the rules of every device; an alias that no
    // rule names ends up there as well.
    if (std::strcmp(aliases_[i].c_str(), alias) == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

void TramontelMappingSet::build() {
  for (const Rule& rule : rules_) {
    if (!rule.device.empty() && std::find(aliases_.begin(), aliases_.end(), rule.device) == aliases_.end()) {
      aliases_.push_back(rule.device);
    }
  }
  const std::size_t tables = aliases_.size() + 1;
  asks_.assign(tables, std::vector<bool>(Rule::kKindCount * 16, false));
  wideParameters_.assign(tables * 2, {});

  // The table entries of a rule working MIDI to OSC, in a fixed order: every
  // channel (slot 0, also for a range of all 16) or each channel of its
  // range, times each of its numbers.
  auto forEachSlot = [](const Rule& rule, const auto& visit) {
    const bool everyChannel = rule.anyChannel || (rule.channelLow == 1 && rule.channelHigh == 16);
    const int firstSlot = everyChannel ? 0 : rule.channelLow;
    const int lastSlot = everyChannel ? 0 : rule.channelHigh;
    for (int slot = firstSlot; slot <= lastSlot; ++slot) {
      for (int number = rule.numberLow; number <= rule.numberHigh; ++number) visit(slot, number);
    }
  };
  // Parameter rules and those of the tables, the latter counted per entry
  // (each table grown when first used).
  std::vector<std::pair<std::uint64_t, RuleId>> parameterEntries;
  std::vector<RuleId> tableRules;
  tables_.assign(tables, std::vector<Span>());
  for (RuleId id = 0; id < rules_.size(); ++id) {
    const Rule& rule = rules_[id];
    if (rule.worksBackward()) {
      // A single piece means no placeholder beside the text, so the whole address can be the key.
      if (rule.address.size() == 1) {
        exactAddresses_[rule.address[0].text].push_back(id);
      } else {
        const std::string& start = rule.address[0].text;
        const std::size_t slash = start.find('/', 1);
        // The first part is a usable key only if the literal text reaches its closing '/'.
        // "/synth/{channel}" is filed under "/synth"; "/synth{channel}/cut" has a first part that
        // varies and goes to the list tried for every address.
        if (rule.address[0].type == Rule::Piece::Type::text && slash != std::string::npos) {
          addressesByFirstPart_[start.substr(0, slash)].push_back(id);
        } else {
          otherAddresses_.push_back(id);
        }
      }
    }
    if (!rule.worksForward()) continue;
    const int table = deviceTable(rule.device.c_str());
    if (rule.kind == Kind::cc14 || isParameter(rule.kind)) {
      // One bit per channel, set before the wide parameter rules branch off, so that asksFor()
      // covers them too. This loop ignores anyChannel: a rule for any channel must hold 1..16 as
      // its range.
      for (int channel = rule.channelLow; channel <= rule.channelHigh; ++channel) {
        asks_[static_cast<std::size_t>(table)][static_cast<std::size_t>(rule.kind) * 16 + channel - 1] = true;
      }
    }
    if (isParameter(rule.kind)) {
      if (rule.numberHigh - rule.numberLow >= kMostIndexedParameters) {
        wideParameters_[static_cast<std::size_t>(table) * 2 + parameterIndex(rule.kind)].push_back(id);
      } else {
        forEachSlot(rule, [&](int slot, int number) {
          parameterEntries.emplace_back(parameterKey(table, rule.kind, slot, number), id);
        });
      }
      continue;
    }
    std::vector<Span>& spans = tables_[static_cast<std::size_t>(table)];
    // A full table is 11 * 17 * 128 = 23936 spans, so a device that has nothing but parameter
    // rules or OSC to MIDI rules keeps an empty one. findForward() checks for that before
    // indexing.
    if (spans.empty()) spans.resize(kTableSize);
    forEachSlot(rule, [&](int slot, int number) { ++spans[slotOf(rule.kind, slot, number)].count; });
    tableRules.push_back(id);
  }

  // Each entry's rules side by side in ids_, in file order: the tables'
  // places from their counts, then filled rule by rule.
  std::size_t total = 0;
  for (std::vector<Span>& spans : tables_) {
    for (Span& span : spans) {
      // Turns counts into start positions: counts 2, 0, 1 give starts 0, 2, 2. The count is zeroed
      // to serve as the write position while ids_ is filled, and is back at its old value
      // afterwards.
      span.first = static_cast<std::uint32_t>(total);
      total += span.count;
      span.count = 0;
    }
  }
  // Entries were added by rising id, and the stable sort keeps that order within a key while
  // bringing equal keys together.
  std::stable_sort(parameterEntries.begin(), parameterEntries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ids_.resize(total);
  for (const RuleId id : tableRules) {
    const Rule& rule = rules_[id];
    std::vector<Span>& spans = tables_[static_cast<std::size_t>(deviceTable(rule.device.c_str()))];
    forEachSlot(rule, [&](int slot, int number) {
      Span& span = spans[slotOf(rule.kind, slot, number)];
      ids_[span.first + span.count++] = id;
    });
  }
  ids_.reserve(total + parameterEntries.size());
  for (const auto& entry : parameterEntries) {
    Span& span = parameters_[entry.first];
    // A count of 0 marks a span just created by the lookup. Its ids follow one another because the
    // entries are sorted by key, so the start and a count describe them.
    if (span.count == 0) span.first = static_cast<std::uint32_t>(ids_.size());
    ++span.count;
    ids_.push_back(entry.second);
  }
}

void TramontelMappingSet::appendSpan(const Span& span, std::vector<RuleId>& found) const {
  found.insert(found.end(), ids_.begin() + span.first, ids_.begin() + span.first + span.count);
}

void TramontelMappingSet::findForward(int table, Kind kind, int channel, int number, std::vector<RuleId>& found) const {
  const int tableList[2] = {0, table};
  // For table 0 the second pass is dropped, or its rules would be found twice.
  const int tableCount = table == 0 ? 1 : 2;
  for (int t = 0; t < tableCount; ++t) {
    const int current = tableList[t];
    // build() files a rule either under slot 0 or under its separate channels, so looking in both
    // finds it once.
    for (const int slot : {0, channel}) {
      if (isParameter(kind)) {
        const auto entry = parameters_.find(parameterKey(current, kind, slot, number));
        if (entry != parameters_.end()) appendSpan(entry->second, found);
      } else if (!tables_[static_cast<std::size_t>(current)].empty()) {
        appendSpan(tables_[static_cast<std::size_t>(current)][slotOf(kind, slot, number)], found);
      }
    }
    if (isParameter(kind)) {
      for (const RuleId id : wideParameters_[static_cast<std::size_t>(current) * 2 + parameterIndex(kind)]) {
        const Rule& rule = rules_[id];
        // Wide rules share one list per table and kind, so channel and number have to be compared
        // here.
        if (channel >= rule.channelLow && channel <= rule.channelHigh && number >= rule.numberLow &&
            number <= rule.numberHigh) {
          found.push_back(id);
        }
      }
    }
  }
}

bool TramontelMappingSet::asksFor(int table, Kind kind, int channel) const {
  // For cc14 (kind 5) on channel 3 the bit is 5 * 16 + 2 = 82.
  const std::size_t bit = static_cast<std::size_t>(kind) * 16 + static_cast<std::size_t>(channel - 1);
  return asks_[0][bit] || (table != 0 && asks_[static_cast<std::size_t>(table)][bit]);
}

void TramontelMappingSet::findBackward(const std::string& address, std::vector<RuleId>& found) const {
  const auto exact = exactAddresses_.find(address);
  if (exact != exactAddresses_.end()) found.insert(found.end(), exact->second.begin(), exact->second.end());
  const auto byFirstPart = addressesByFirstPart_.find(firstPartOf(address));
  if (byFirstPart != addressesByFirstPart_.end()) {
    found.insert(found.end(), byFirstPart->second.begin(), byFirstPart->second.end());
  }
  // These are candidates for any address. As build() puts a rule in just one of the three places,
  // no id is appended twice by one call.
  found.insert(found.end(), otherAddresses_.begin(), otherAddresses_.end());
}
