/*
 * Ties libheif objects to the calls that free them, so that an early return in a decoder releases
 * what it had obtained. unique_ptr skips the deleter for a null pointer, so a failed allocation
 * can be wrapped first and tested afterwards, as decodeHeif does with its context.
 */
#pragma once

#include <memory>

#include <libheif/heif.h>

namespace lumid::ui::CardArt {

// Owners of libheif's handles, for the decoder and the art generator alike.
struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifEncoderRelease {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};

using HeifContext = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using HeifImage = std::unique_ptr<heif_image, HeifImageRelease>;
using HeifEncoder = std::unique_ptr<heif_encoder, HeifEncoderRelease>;

}  // namespace lumid::ui::CardArt
