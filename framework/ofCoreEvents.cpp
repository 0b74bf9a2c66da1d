/*
 * Builds the shared events on the first call; C++ makes that initialisation happen once even when
 * threads race.
 */
#include "ofCoreEvents.h"

ofCoreEvents& ofEvents() {
  static ofCoreEvents events;
  return events;
}
