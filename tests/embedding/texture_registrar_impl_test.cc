// Tests of TextureRegistrarImpl against the engine stand-in.
#include "embedding/texture_registrar_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <variant>

#include "embedding/plugin_registrar_manager.h"
#include "tests/embedding/engine_test_util.h"
#include "tessera_driver.h"

namespace tessera {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Registers textures through the plugin registrar of a test engine, then plays the engine's part
// with tessera_driver, which pulls frames by id and reads back the record kept for that id. Each
// TextureVariant lives on the test's stack and is registered by address, so it is declared before
// the call and stays in scope while the id is in use. A positive id means success and -1 a
// refusal. After unregistering, the id has no record and marking a frame on it fails.
class TextureRegistrarImplTest : public testing_util::EngineTest {
 protected:
  TextureRegistrar* textures() {
    return PluginRegistrarManager::GetInstance()
        ->GetRegistrar(controller()->engine()->GetRegistrarForPlugin("textures"))
        ->texture_registrar();
  }
};

TEST_F(TextureRegistrarImplTest, PixelBufferTextureIsCopiedOnRequest) {
  TesseraDesktopPixelBuffer buffer{};
  size_t asked_width = 0;
  // The callback captures the locals by reference, so a pull writes the requested size straight
  // into buffer and asked_width.
  TextureVariant texture(PixelBufferTexture([&](size_t width, size_t height) {
    asked_width = width;
    buffer.width = width;
    buffer.height = height;
    return &buffer;
  }));
  const int64_t id = textures()->RegisterTexture(&texture);
  ASSERT_GT(id, 0);
  // Comparing addresses shows that the callback's own pointer comes back, not that of a copy.
  EXPECT_EQ(tessera_driver::PullPixelBuffer(id, 64, 32), &buffer);
  EXPECT_EQ(asked_width, 64u);
  // A pull of the other kind must give null, not run the pixel buffer callback.
  EXPECT_EQ(tessera_driver::PullGpuSurface(id, 1, 1), nullptr);
  EXPECT_EQ(tessera_driver::GetTexture(id)->type, kTesseraDesktopPixelBufferTexture);
}

TEST_F(TextureRegistrarImplTest, GpuSurfaceTextureCarriesItsSurfaceType) {
  TesseraDesktopGpuSurfaceDescriptor descriptor{};
  TextureVariant texture(GpuSurfaceTexture(7, [&](size_t, size_t) { return &descriptor; }));
  const int64_t id = textures()->RegisterTexture(&texture);
  ASSERT_GT(id, 0);
  auto record = tessera_driver::GetTexture(id);
  // The record is optional and is dereferenced below, so its absence has to end the test here.
  ASSERT_TRUE(record);
  EXPECT_EQ(record->type, kTesseraDesktopGpuSurfaceTexture);
  EXPECT_EQ(record->surface_type, 7);
  EXPECT_EQ(tessera_driver::PullGpuSurface(id, 8, 8), &descriptor);
}

TEST_F(TextureRegistrarImplTest, FrameAvailableAndUnregister) {
  TextureVariant texture(PixelBufferTexture([](size_t, size_t) { return nullptr; }));
  const int64_t id = textures()->RegisterTexture(&texture);
  EXPECT_TRUE(textures()->MarkTextureFrameAvailable(id));
  EXPECT_TRUE(textures()->MarkTextureFrameAvailable(id));
  EXPECT_EQ(tessera_driver::GetTexture(id)->frames_available, 2);
  int done = 0;
  // done is read on the next line without any wait, so the callback must have run by the time this
  // call returns.
  textures()->UnregisterTexture(id, [&] { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(tessera_driver::GetTexture(id));
  EXPECT_FALSE(textures()->MarkTextureFrameAvailable(id));
}

TEST_F(TextureRegistrarImplTest, UnregisterWithoutCallbackReturnsTrue) {
  TextureVariant texture(PixelBufferTexture([](size_t, size_t) { return nullptr; }));
  const int64_t id = textures()->RegisterTexture(&texture);
  EXPECT_TRUE(textures()->UnregisterTexture(id));
  EXPECT_FALSE(tessera_driver::GetTexture(id));
}

// Converts to a texture callback by throwing, which leaves a variant without a texture.
struct ThrowingCallback {
  // Runs only when the argument is turned into a callback, which happens inside emplace, not when
  // ThrowingCallback itself is built.
  operator PixelBufferTexture::CopyBufferCallback() const { throw std::runtime_error("no"); }  // NOLINT
};

TEST_F(TextureRegistrarImplTest, UnknownVariantIsRefused) {
  TextureVariant texture(GpuSurfaceTexture(1, nullptr));
  // emplace destroys the GpuSurfaceTexture first and then fails to build its successor, so the
  // variant ends up holding neither kind.
  EXPECT_THROW(texture.emplace<PixelBufferTexture>(ThrowingCallback()), std::runtime_error);
  ASSERT_TRUE(texture.valueless_by_exception());
  CaptureStderr();
  EXPECT_EQ(textures()->RegisterTexture(&texture), -1);
  EXPECT_EQ(GetCapturedStderr(), "Attempting to register unknown texture variant.\n");
}

}  // namespace
}  // namespace tessera
