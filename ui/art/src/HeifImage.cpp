#include "HeifImage.hpp"

#include "HeifHandles.hpp"
#include "lumid/base/Files.hpp"

namespace lumid::ui::CardArt {

namespace {

// Card art is a few hundred pixels wide; anything far larger is not ours and not worth the memory.
constexpr int maximumSide = 4096;
constexpr std::size_t maximumFileSize = 8 * 1024 * 1024;

}  // namespace

QImage decodeHeif(const std::filesystem::path& file) {
    // Read here rather than by libheif, whose file stream a program started meanwhile would inherit.
    const auto bytes = readWholeFile(file, maximumFileSize);
    if (!bytes) return {};
    // The context reads from `bytes` without a copy; it is released first.
    const HeifContext context{heif_context_alloc()};
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), bytes->data(), bytes->size(), nullptr)
                .code != heif_error_Ok) {
        return {};
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    const HeifHandle handle{rawHandle};

    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width > maximumSide || height > maximumSide) return {};

    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok) {
        return {};
    }
    const HeifImage image{rawImage};
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != height) {
        return {};
    }
    // The plane belongs to the decoded image: copy before it is released.
    return QImage(plane, width, height, stride, QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
}

}  // namespace lumid::ui::CardArt
