/*
 * Answers which parameter files a model names, as references to function-local statics that stay
 * valid after the call.
 */
#include "chain/observationmodel.h"

#include "chain/nullalleles.h"

const parameterfiles& observationmodel::files() const {
  static const parameterfiles none;
  return none;
}

const parameterfiles& observationfiles(bool nulls) {
  static const parameterfiles none;
  return nulls ? nullallelemodel::leaves() : none;
}

const parameterfiles& everyobservationfile() {
  return nullallelemodel::leaves();
}
