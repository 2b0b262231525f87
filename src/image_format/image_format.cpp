/*
 * Maps each ImageFormat id to its upper-case short name; a value outside the six enum cases falls
 * back to "ISO".
 */
#include "image_format/image_format.h"

namespace redisc {

const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Iso: return "ISO";
        case ImageFormat::Bin: return "BIN";
        case ImageFormat::Cso: return "CSO";
        case ImageFormat::Zso: return "ZSO";
        case ImageFormat::Dax: return "DAX";
        case ImageFormat::Chd: return "CHD";
    }
    return "ISO";
}

}  // namespace redisc
