// Colours shared by the reports, the drawing commands and the GUI report model.
#pragma once

#include <QtGui/qrgb.h>

#include <utility>

namespace PLEK::COLOR {

// Cell group of a global signal's region.
inline constexpr QRgb GLOBAL_SIGNAL_REGION = qRgb(0, 155, 0);
// Display property of a global signal's source.
inline constexpr QRgb GLOBAL_SIGNAL_SOURCE = qRgb(0, 32, 128);
// Sectors of the device drawing ("darkgreen").
inline constexpr QRgb SECTORS = qRgb(0, 100, 0);
// Legal locations by slack: the first stop belongs to the low end of the range.
inline constexpr std::pair<QRgb, QRgb> GRADIENT_YELLOW_TO_GREEN{qRgb(255, 255, 0), qRgb(0, 128, 0)};
// Locations with negative slack.
inline constexpr std::pair<QRgb, QRgb> GRADIENT_RED_TO_ORANGE{qRgb(255, 0, 0), qRgb(255, 165, 0)};

}  // namespace PLEK::COLOR
