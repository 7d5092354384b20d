// The drawing device: a logical Vulkan device, its queue, the adapter's name and the two
// capabilities the renderer asks about. Made headless (stills) or around a window's device.
// Vulkan itself stays inside the .cpp files; `gpu/vk.h` is the layer the other modules use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_render::gpu {

// The limits the renderer relies on. Maximums unless named otherwise.
struct Limits {
  uint64_t max_image_dimension_2d = 8192;
  uint64_t max_image_dimension_cube = 8192;
  uint64_t max_image_array_layers = 256;
  uint64_t max_bound_descriptor_sets = 4;
  uint64_t max_per_stage_samplers = 16;
  uint64_t max_per_stage_sampled_images = 16;
  uint64_t max_per_stage_uniform_buffers = 12;
  uint64_t max_per_stage_storage_buffers = 8;
  uint64_t max_uniform_buffer_range = 64 << 10;
  uint64_t max_storage_buffer_range = 128 << 20;
  uint64_t max_buffer_size = 256 << 20;  // min(maxMemoryAllocationSize, maxBufferSize)
  uint64_t max_vertex_input_bindings = 8;
  uint64_t max_vertex_input_attributes = 16;
  uint64_t max_color_attachments = 8;
  uint64_t max_compute_invocations = 256;
  uint64_t min_uniform_buffer_offset_alignment = 256;  // a minimum: smaller is better
  bool operator==(const Limits&) const = default;
};

// Whether `offered` allows everything `wanted` asks for.
bool meets(const Limits& offered, const Limits& wanted);

enum class AdapterKind : uint8_t { Other, Integrated, Discrete, Virtual, Cpu };

struct Features {
  bool bc = false;              // textureCompressionBC
  bool lines = false;           // fillModeNonSolid: polygons drawn as lines
  bool anisotropy = false;      // samplerAnisotropy
  bool full_draw_index = false; // fullDrawIndexUint32
  bool robust_buffers = false;  // robustBufferAccess
  bool robust_images = false;   // robustImageAccess
  bool operator==(const Features&) const = default;
};

// What an adapter says about itself, read once; everything the choices below look at.
struct AdapterDesc {
  std::string name;
  AdapterKind kind = AdapterKind::Other;
  uint32_t api_version = 0;  // VK_MAKE_API_VERSION form
  Features features;
  Limits limits;
  float max_anisotropy = 1;
  bool rgba16f_blend = false;  // RGBA16F colour attachment with blending
  bool d32_depth = false;      // D32 depth attachment
};

struct DeviceDescriptor {
  std::string label = "tesk";
  Features features;
  Limits limits;
  bool operator==(const DeviceDescriptor&) const = default;
};

// The one description of the device the program asks for: optional features when
// offered, portable default limits (or the adapter's own when it falls short) with the
// texture side, array layers and buffer ranges lifted to the adapter's values.
DeviceDescriptor device_descriptor(const AdapterDesc& adapter);

// Why an adapter cannot give the device the renderer needs; none when it can.
std::optional<std::string> refusal(const AdapterDesc& adapter);

// Full lower-casing with towlower, code point by code point.
std::string lower(std::string_view s);

// Picks an adapter: with `wanted` the first whose lower-cased name contains it (lower-cased),
// else the best kind for performance. Throws "no GPU adapter is called {}" / "no GPU adapter".
size_t choose_adapter(std::span<const AdapterDesc> adapters, const std::optional<std::string>& wanted);

// Whether the backend list (TESK_GPU_BACKENDS, comma-separated; unset: all) names Vulkan.
bool backends_include_vulkan(const std::optional<std::string>& list);

// The adapter-name variable, unset when absent or not valid UTF-8.
std::optional<std::string> adapter_env();
std::optional<std::string> backends_env();

struct Device;  // the layer's device record, gpu/vk.h

// Handles of a device made elsewhere (the window's), with what Vulkan cannot tell later.
// Pointers are the Vulkan handles (VkInstance, VkPhysicalDevice, VkDevice, VkQueue) and
// vkGetInstanceProcAddr.
struct External {
  void* get_instance_proc_addr = nullptr;
  void* instance = nullptr;
  void* physical_device = nullptr;
  void* device = nullptr;
  void* queue = nullptr;
  uint32_t queue_family = 0;
  DeviceDescriptor descriptor;  // what the device was made with
  bool debug_utils = false;     // the instance has VK_EXT_debug_utils enabled
};

struct Gpu {
  std::string adapter_name;
  std::shared_ptr<Device> device;  // device and queue, shared by every copy
  uint32_t max_texture_side = 0;
  bool bc_textures = false;
  // A CPU device (Mesa's lavapipe) would decode block-compressed texels on every fetch:
  // level textures go up decoded to RGBA8 there instead.
  bool decode_bc = false;
  // There, decoded texels go straight into linear images in host memory where the device
  // samples those; false writes them by the queue as elsewhere (tests compare the two).
  bool host_textures = true;

  // Wraps a device someone else made and keeps owning.
  static Gpu shared(const External& ext, std::string adapter_name);
  // Opens a device without a window. Throws `tesk::Error`.
  static Gpu headless();

  bool lines() const;
};

// Errors the device reports are logged here, never returned: "GPU error: {}" at error level
// under the target tesk_render::gpu.
void report_error(std::string_view text);

// How many errors were reported so far in this process (tests check it stays put).
uint64_t error_count();


}  // namespace tesk_render::gpu

namespace tesk_render::gpu {
// Every adapter the Vulkan instance lists, in its order. Throws when there is no loader.
std::vector<AdapterDesc> describe_adapters();
}  // namespace tesk_render::gpu
