// DEV_LOCATION indexing.
#include "dev/dev_location.h"

#include "msg/msg.h"

// Returns the member itself by reference, so a write through the index changes the location.
int& DEV_LOCATION::operator[](int element)
{
  switch (element) {
    case DEV_ELEMENT_X: return x;
    case DEV_ELEMENT_Y: return y;
    case DEV_ELEMENT_SUBLOC: return n;
    default: MSG_INTERNAL_ERROR::report("element is 13, 14 or 15", "dev_location", __FILE__, __LINE__);
  }
}

// Reuses the switch above; returning by value keeps const locations unchanged.
int DEV_LOCATION::operator[](int element) const { return const_cast<DEV_LOCATION&>(*this)[element]; }
