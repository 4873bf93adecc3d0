// A design image whose routing is made while the image is written.
#pragma once

#include <functional>
#include <string>

#include "nlx/nlx_design.h"

// The image of nlx_design_to_image(design, scope) with the routing that
// `routing_made` makes in place of scope.routing: it is called where the
// routing is first read (on the thread that writes a routing split by
// block, or on the caller's), must make the routing once and give it to
// every call, or null when it could not be made (the image then holds no
// routing, and the caller says why). The sections that do not read the
// routing are written meanwhile, so it may read the design, not change it.
std::string nlx_design_to_image(const NLX_DESIGN& design, const NLX_IMAGE_SCOPE& scope,
                                const std::function<const NLX_RE_ROUTING*()>& routing_made);
