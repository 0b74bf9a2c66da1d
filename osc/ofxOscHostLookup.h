#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Looks up the host names of OSC destinations without holding anybody up: a
// name server that is slow or never answers (a network that is not up yet)
// may keep one lookup waiting for many seconds.
//
// start() looks its host up on a thread of its own and hands the outcome to
// the handler; a dotted decimal address needs no lookup and is handed over at
// once, on the caller's thread. A name that does not resolve is looked up
// again and again, after pauses that grow from `firstPause` to
// `longestPause` (doubling), or at once on retryNow(), until it resolves or
// the next start(), stop() or the destructor ends its series. The handler
// gets the first outcome of a series (resolved or not) and, after that, only
// the resolution that ends the retries.
//
// Owns the state it shares with its lookup threads, which hold it too: a
// thread blocked in the system's lookup is never joined (nothing can cancel
// it) and may outlive this object; once back, it finds its series ended and
// touches nothing else. Threads: the owner's thread calls start(),
// retryNow(), stop(), setResolver() and the destructor; the handler runs on
// a lookup thread, or on the owner's in start(). One mutex, in the shared
// state, guards all of it and is held while the handler runs, so the handler
// never overlaps those calls nor runs once stop() or the destructor returned.
// The handler must not call back into this object.
class ofxOscHostLookup {
 public:
  struct Outcome {
    std::string host;
    int port = 0;
    // The host's first IPv4 address (host byte order); empty when the host
    // does not resolve.
    std::optional<std::uint32_t> address;
    // True for a resolution after lookups that failed.
    bool afterRetry = false;
  };
  using Handler = std::function<void(const Outcome&)>;
  // Looks a name up, blocking; empty when it does not resolve. Any thread.
  using Resolver = std::function<std::optional<std::uint32_t>(const std::string& host)>;

  static constexpr std::chrono::milliseconds kFirstPause{2000};
  static constexpr std::chrono::milliseconds kLongestPause{60000};

  explicit ofxOscHostLookup(Handler handler);
  // Ends the series at once, without waiting for a lookup in progress.
  ~ofxOscHostLookup();
  ofxOscHostLookup(const ofxOscHostLookup&) = delete;
  ofxOscHostLookup& operator=(const ofxOscHostLookup&) = delete;

  // Ends the series of the previous start(), if any, and begins one for
  // `host`; `port` goes with the outcomes. Prints a line on standard error
  // and looks the name up on the caller's thread when no thread can be made.
  void start(const std::string& host, int port);
  // Looks the name of the series up again now when it is waiting for its
  // next try (a lookup in progress is left to finish; a lookup then
  // follows it at once unless it resolved).
  void retryNow();
  // Ends the series, if any.
  void stop();

  // True while the series under way has not had its first outcome yet (its
  // first lookup is in progress). One atomic load; any thread.
  bool awaitsFirstOutcome() const;

  // Replaces the system's lookup and the pauses for the series started
  // from now on; tests stand in for a slow or absent name server with it.
  void setResolver(Resolver resolver, std::chrono::milliseconds firstPause = kFirstPause,
                   std::chrono::milliseconds longestPause = kLongestPause);

  // The system's lookup (getaddrinfo, IPv4): the first address of `host`,
  // a dotted decimal address without asking anyone. Thread-safe.
  static std::optional<std::uint32_t> lookUp(const std::string& host);
  // `host` as a dotted decimal IPv4 address (host byte order), if it is one.
  static std::optional<std::uint32_t> dottedAddress(const std::string& host);

 private:
  struct Shared;
  // Runs one series on a lookup thread: lookups until the host resolves or
  // the series ends.
  static void runSeries(std::shared_ptr<Shared> shared, unsigned series, Resolver resolver,
                        std::chrono::milliseconds firstPause, std::chrono::milliseconds longestPause,
                        std::string host, int port);

  std::shared_ptr<Shared> shared_;
};
