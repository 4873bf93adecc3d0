#include "flow_engines.h"

FLOW_ENGINES& flow_engines()
{
  static FLOW_ENGINES engines;
  return engines;
}
