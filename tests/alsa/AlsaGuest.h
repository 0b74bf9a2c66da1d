#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

// Whether the test runs inside the ALSA test machine (alsa_vm.py sets
// TRAMONTEL_ALSA_GUEST=1 there): a missing sequencer is then a failure, a
// skip elsewhere.
inline bool inAlsaGuest() {
  const char* guest = std::getenv("TRAMONTEL_ALSA_GUEST");
  return guest != nullptr && std::string(guest) == "1";
}

// How long a test waits for the sequencer: generous, the guest is emulated.
constexpr std::chrono::seconds kAlsaGuestWait{20};
