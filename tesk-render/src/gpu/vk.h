// Our thin layer over Vulkan, for the renderer's own .cpp files only (public headers name
// these records through forward declarations). It does for the renderer what a portable GPU
// interface would: queue writes staged at once and copied before the next submission, one
// queue lock for every copy of a `Gpu`, layouts and barriers between passes, zero-filled new
// buffers and textures, and objects kept alive until the last submission using them ends.
// A failed creation logs "GPU error: {}" and leaves a null handle; every later use of such an
// object is skipped instead of reaching the driver.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/gpu.h"

namespace tesk_render::gpu {

#define TESK_VK_INSTANCE_FNS(X)                  \
  X(vkDestroyInstance)                           \
  X(vkEnumeratePhysicalDevices)                  \
  X(vkGetPhysicalDeviceProperties)               \
  X(vkGetPhysicalDeviceProperties2)              \
  X(vkEnumerateDeviceExtensionProperties)        \
  X(vkGetPhysicalDeviceFeatures2)                \
  X(vkGetPhysicalDeviceQueueFamilyProperties)    \
  X(vkGetPhysicalDeviceMemoryProperties)         \
  X(vkGetPhysicalDeviceFormatProperties)         \
  X(vkGetPhysicalDeviceImageFormatProperties)    \
  X(vkCreateDevice)                              \
  X(vkGetDeviceProcAddr)

#define TESK_VK_DEBUG_FNS(X)          \
  X(vkCreateDebugUtilsMessengerEXT)   \
  X(vkDestroyDebugUtilsMessengerEXT)  \
  X(vkSetDebugUtilsObjectNameEXT)

#define TESK_VK_DEVICE_FNS(X)          \
  X(vkDestroyDevice)                   \
  X(vkGetDeviceQueue)                  \
  X(vkDeviceWaitIdle)                  \
  X(vkQueueSubmit)                     \
  X(vkCreateBuffer)                    \
  X(vkDestroyBuffer)                   \
  X(vkGetBufferMemoryRequirements)     \
  X(vkAllocateMemory)                  \
  X(vkFreeMemory)                      \
  X(vkBindBufferMemory)                \
  X(vkMapMemory)                       \
  X(vkUnmapMemory)                     \
  X(vkInvalidateMappedMemoryRanges)    \
  X(vkCreateImage)                     \
  X(vkDestroyImage)                    \
  X(vkGetImageMemoryRequirements)      \
  X(vkBindImageMemory)                 \
  X(vkGetImageSubresourceLayout)       \
  X(vkCreateImageView)                 \
  X(vkDestroyImageView)                \
  X(vkCreateSampler)                   \
  X(vkDestroySampler)                  \
  X(vkCreateDescriptorSetLayout)       \
  X(vkDestroyDescriptorSetLayout)      \
  X(vkCreateDescriptorPool)            \
  X(vkDestroyDescriptorPool)           \
  X(vkAllocateDescriptorSets)          \
  X(vkUpdateDescriptorSets)            \
  X(vkCreatePipelineLayout)            \
  X(vkDestroyPipelineLayout)           \
  X(vkCreateShaderModule)              \
  X(vkDestroyShaderModule)             \
  X(vkCreateGraphicsPipelines)         \
  X(vkCreateComputePipelines)          \
  X(vkDestroyPipeline)                 \
  X(vkCreateCommandPool)               \
  X(vkDestroyCommandPool)              \
  X(vkResetCommandPool)                \
  X(vkAllocateCommandBuffers)          \
  X(vkBeginCommandBuffer)              \
  X(vkEndCommandBuffer)                \
  X(vkCreateFence)                     \
  X(vkDestroyFence)                    \
  X(vkResetFences)                     \
  X(vkWaitForFences)                   \
  X(vkGetFenceStatus)                  \
  X(vkCmdPipelineBarrier)              \
  X(vkCmdBeginRendering)               \
  X(vkCmdEndRendering)                 \
  X(vkCmdBindPipeline)                 \
  X(vkCmdBindDescriptorSets)           \
  X(vkCmdBindVertexBuffers)            \
  X(vkCmdBindIndexBuffer)              \
  X(vkCmdDraw)                         \
  X(vkCmdDrawIndexed)                  \
  X(vkCmdDispatch)                     \
  X(vkCmdCopyBuffer)                   \
  X(vkCmdCopyBufferToImage)            \
  X(vkCmdCopyImageToBuffer)            \
  X(vkCmdFillBuffer)                   \
  X(vkCmdClearColorImage)              \
  X(vkCmdClearDepthStencilImage)       \
  X(vkCmdSetViewport)                  \
  X(vkCmdSetScissor)                   \
  X(vkCmdSetFrontFace)

struct Fns {
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
#define TESK_VK_MEMBER(f) PFN_##f f = nullptr;
  TESK_VK_INSTANCE_FNS(TESK_VK_MEMBER)
  TESK_VK_DEBUG_FNS(TESK_VK_MEMBER)
  TESK_VK_DEVICE_FNS(TESK_VK_MEMBER)
#undef TESK_VK_MEMBER
};

// "VK_ERROR_OUT_OF_DEVICE_MEMORY" and the like.
std::string result_name(VkResult r);

struct Staging {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* map = nullptr;
  VkDeviceSize size = 0;
};

struct Device {
  Fns vk;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  bool owns = false;  // headless: we made instance and device and destroy them
  DeviceDescriptor descriptor;
  float max_anisotropy = 1;
  VkPhysicalDeviceMemoryProperties memory{};
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

  // Everything below is guarded by `lock`: queue writes, submissions and their tracking.
  std::mutex lock;
  struct Batch {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<const void>> keep;
    std::vector<Staging> staging;
  };
  std::optional<Batch> pending;  // queue writes not yet submitted
  // A command pool with its one primary command buffer, and a digest of the label its
  // buffer was last named with (renaming each reuse would cost the driver a copy).
  struct Recorder {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    uint64_t named = 0;
  };
  struct Flight {
    VkFence fence = VK_NULL_HANDLE;
    std::vector<Recorder> recorders;
    std::vector<std::shared_ptr<const void>> keep;
    std::vector<Staging> staging;
  };
  std::deque<Flight> flights;
  // What a frame allocates otherwise, kept from finished submissions: fences (reset), and
  // emptied flight records and keep lists with their capacity.
  std::vector<VkFence> spare_fences;
  std::vector<Flight> spare_flights;
  std::vector<std::vector<std::shared_ptr<const void>>> spare_keeps;
  std::vector<VkFence> waiting;          // `wait_idle`'s fence list, kept for its capacity
  std::vector<VkCommandBuffer> batch;    // `submit`'s command buffers, the same
  // Submissions the queue refused (a lost device among them): their work never ran, so
  // a readback waiting on them must not pass its zeros off as pixels.
  uint64_t failed_submits = 0;
  std::string submit_failure;  // the last refusal, "vkQueueSubmit: VK_ERROR_DEVICE_LOST"
  std::vector<Staging> spare;  // staging buffers to reuse
  // Reset recorders of finished submissions: making a pool and its buffer anew costs more
  // than a small frame's whole recording on a CPU device.
  std::vector<Recorder> spare_recorders;
  uint64_t spare_bytes = 0;
  std::vector<Staging> spare_readback;  // released map-read buffers, by exact size
  uint64_t spare_readback_bytes = 0;
  // Device memory of released buffers and textures, kept for the next of a similar size:
  // a level loaded after another then writes into memory the system has already backed.
  struct Spare {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t type = 0;
  };
  std::vector<Spare> spare_memory;
  uint64_t spare_memory_bytes = 0;

  std::weak_ptr<Device> self;  // what objects hold: not the `Gpu` handle, see gpu.cpp

  Device() = default;
  Device(const Device&) = delete;
  ~Device();

  // Names an object for the validation layer's messages.
  void name(VkObjectType type, uint64_t handle, const char* label) const;
  int memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer) const;
};

using DevicePtr = std::shared_ptr<Device>;

enum BufferUse : uint32_t {
  BUF_VERTEX = 1,
  BUF_INDEX = 2,
  BUF_UNIFORM = 4,
  BUF_STORAGE = 8,
  BUF_COPY_SRC = 16,
  BUF_COPY_DST = 32,
  BUF_MAP_READ = 64,
  // Host-visible, coherent and mapped for the buffer's life: the host writes it in place
  // (`Buffer::mapped`), which is only safe while no submitted work reads it.
  BUF_MAP_WRITE = 128,
};

struct Buffer {
  DevicePtr d;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint64_t size = 0;
  void* mapped = nullptr;  // map-read and map-write buffers stay mapped
  VkDeviceSize memory_size = 0;  // of device-local memory, which goes back to the device's spares
  uint32_t memory_type = 0;
  bool coherent = true;
  bool recycle = false;  // map-read: memory goes back to the device for the next readback
  bool valid() const { return buffer != VK_NULL_HANDLE; }
  ~Buffer();
};

enum TextureUse : uint32_t {
  TEX_BINDING = 1,
  TEX_ATTACHMENT = 2,
  TEX_COPY_SRC = 4,
  TEX_COPY_DST = 8,
};

struct TextureDesc {
  uint32_t width = 1, height = 1, layers = 1, mips = 1;
  VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  uint32_t use = TEX_BINDING;
  bool cube = false;  // six layers that can be viewed as a cube
  const char* label = "";
  // Every level and layer is written before first use: the zero fill is skipped.
  bool overwritten = false;
};

struct Texture {
  DevicePtr d;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize memory_size = 0;
  uint32_t memory_type = 0;
  TextureDesc desc;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  VkImageLayout rest = VK_IMAGE_LAYOUT_GENERAL;  // the layout between commands
  bool borrowed = false;  // an image made elsewhere (a swapchain's): never destroyed here
  bool host = false;      // linear texels in host-visible memory, see `create_host_texture`
  bool mapped = false;    // a host texture between `map_host_texture` and its finish
  bool valid() const { return image != VK_NULL_HANDLE; }
  ~Texture();
};

struct View {
  std::shared_ptr<Texture> texture;
  VkImageView view = VK_NULL_HANDLE;
  bool valid() const { return view != VK_NULL_HANDLE && texture->valid(); }
  ~View();
};

struct Sampler {
  DevicePtr d;
  VkSampler sampler = VK_NULL_HANDLE;
  bool valid() const { return sampler != VK_NULL_HANDLE; }
  ~Sampler();
};

struct Layout {
  DevicePtr d;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  bool valid() const { return layout != VK_NULL_HANDLE; }
  ~Layout();
};

struct BindEntry {
  uint32_t binding = 0;
  std::shared_ptr<Buffer> buffer;
  uint64_t offset = 0;
  uint64_t size = VK_WHOLE_SIZE;
  std::shared_ptr<View> view;
  std::shared_ptr<Sampler> sampler;
};

struct BindGroup {
  DevicePtr d;
  std::shared_ptr<Layout> layout;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const void>> keep;
  bool valid() const { return set != VK_NULL_HANDLE; }
  ~BindGroup();
};

struct PipelineLayout {
  DevicePtr d;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<Layout>> sets;
  bool valid() const { return layout != VK_NULL_HANDLE; }
  ~PipelineLayout();
};

struct Shader {
  DevicePtr d;
  VkShaderModule module = VK_NULL_HANDLE;
  bool valid() const { return module != VK_NULL_HANDLE; }
  ~Shader();
};

struct Pipeline {
  DevicePtr d;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineBindPoint point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  std::shared_ptr<PipelineLayout> layout;
  bool valid() const { return pipeline != VK_NULL_HANDLE; }
  ~Pipeline();
};

struct VertexAttr {
  uint32_t location;
  VkFormat format;
  uint32_t offset;
};

enum class Blend : uint8_t { None, Alpha, Additive, Multiply };

struct RenderPipelineDesc {
  const char* label = "";
  std::shared_ptr<PipelineLayout> layout;
  std::shared_ptr<Shader> vs, fs;
  const char* vs_entry = "vs";
  const char* fs_entry = "fs";
  uint32_t vertex_stride = 0;  // 0: no vertex buffer
  std::vector<VertexAttr> attributes;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPolygonMode polygon = VK_POLYGON_MODE_FILL;
  VkCullModeFlags cull = VK_CULL_MODE_NONE;
  bool depth = false;  // a D32 depth attachment
  bool depth_write = false;
  VkCompareOp depth_compare = VK_COMPARE_OP_ALWAYS;
  float bias_constant = 0, bias_slope = 0;
  VkFormat color = VK_FORMAT_R8G8B8A8_UNORM;
  Blend blend = Blend::None;
  bool color_write = true;  // false: the colour target is left as it is (a depth-only pass)
  // The fragment program's specialisation constants by id (0, 1, ...), 32 bits each.
  std::vector<uint32_t> fs_constants;
  // The front face is set per draw (`RenderPass::set_front_face`): mirrored instances.
  bool dynamic_front_face = false;
};

// New buffers read as zero. `overwritten` waives that for a buffer the caller fills
// completely before its first use: a map-read buffer filled on the GPU (readbacks), which
// may then reuse the memory of a released one, or any other buffer written whole by a
// queue write.
std::shared_ptr<Buffer> create_buffer(const DevicePtr& d, uint64_t size, uint32_t use, const char* label,
                                      bool overwritten = false);
// A buffer of `size` bytes holding `bytes` at 0 and zeros after them (`bytes` no longer
// than `size`). Where its memory is visible to the host the bytes go straight in, with no
// staging copy and no copy on the queue; otherwise by a queue write.
std::shared_ptr<Buffer> create_buffer_filled(const DevicePtr& d, uint64_t size, uint32_t use, const char* label,
                                             std::span<const uint8_t> bytes);
std::shared_ptr<Texture> create_texture(const DevicePtr& d, const TextureDesc& desc);
// A sampled texture the host writes in place: linear texels in host-visible memory, with
// no staging copy and no copy on the queue (a CPU device's copy of decoded texels costs as
// much as the decoding). Null where the device cannot sample such an image of this format,
// size, levels and layers, or the texture is more than sampled; the caller then writes it
// by the queue. Every level and layer must be written before `finish_host_texture`.
std::shared_ptr<Texture> create_host_texture(const DevicePtr& d, const TextureDesc& desc);
// One level of one layer of a mapped host texture: rows `row_pitch` bytes apart.
struct HostLevel {
  uint8_t* texels = nullptr;
  uint64_t size = 0;  // bytes from `texels` the level may use
  uint64_t row_pitch = 0;
};
// The levels of a host texture, mapped, at index mip x layers + layer; empty (reported)
// when it cannot be mapped. The host writes them, then `finish_host_texture` unmaps the
// texture and readies it for sampling before the next submission.
std::vector<HostLevel> map_host_texture(const std::shared_ptr<Texture>& t);
void finish_host_texture(const std::shared_ptr<Texture>& t);
std::shared_ptr<View> create_view(const std::shared_ptr<Texture>& t, VkImageViewType type);
// A colour attachment over an image someone else owns (a swapchain's): views and passes
// work on it, its layout between commands is the colour-attachment one, and it is never
// destroyed here.
std::shared_ptr<Texture> borrow_image(const DevicePtr& d, VkImage image, uint32_t width, uint32_t height,
                                      VkFormat format);
std::shared_ptr<Sampler> create_sampler(const DevicePtr& d, VkSamplerCreateInfo info, const char* label);
std::shared_ptr<Layout> create_layout(const DevicePtr& d, std::vector<VkDescriptorSetLayoutBinding> b,
                                      const char* label);
std::shared_ptr<BindGroup> create_bind_group(const DevicePtr& d, const std::shared_ptr<Layout>& layout,
                                             const std::vector<BindEntry>& entries, const char* label);
std::shared_ptr<PipelineLayout> create_pipeline_layout(const DevicePtr& d,
                                                       std::vector<std::shared_ptr<Layout>> sets,
                                                       const char* label);
std::shared_ptr<Shader> create_shader(const DevicePtr& d, std::span<const uint32_t> code, const char* label);
std::shared_ptr<Pipeline> create_render_pipeline(const DevicePtr& d, const RenderPipelineDesc& desc);
std::shared_ptr<Pipeline> create_compute_pipeline(const DevicePtr& d, const std::shared_ptr<PipelineLayout>& l,
                                                  const std::shared_ptr<Shader>& cs, const char* entry,
                                                  const char* label);

// Queue writes: the bytes are staged now and copied before the next submission.
void write_buffer(const std::shared_ptr<Buffer>& b, uint64_t offset, std::span<const uint8_t> bytes);
// One region of one mip level and array layer; rows of `bytes_per_row`, `rows` of them per
// image (block rows for compressed formats).
void write_texture(const std::shared_ptr<Texture>& t, uint32_t mip, uint32_t layer,
                   std::array<uint32_t, 2> origin, std::array<uint32_t, 2> extent,
                   std::span<const uint8_t> bytes, uint32_t bytes_per_row, uint32_t rows);
// The same write with bytes the caller makes in place: `fill` gets the staging bytes
// (those the region needs: bytes_per_row x (rows in the region - 1) + one row) without
// the device lock held, and returns false to drop the write.
void write_texture_with(const std::shared_ptr<Texture>& t, uint32_t mip, uint32_t layer,
                        std::array<uint32_t, 2> origin, std::array<uint32_t, 2> extent, uint32_t bytes_per_row,
                        uint32_t rows, const std::function<bool(std::span<uint8_t>)>& fill);

class Encoder;

class RenderPass {
 public:
  RenderPass() = default;
  RenderPass(RenderPass&& o) noexcept { *this = std::move(o); }
  RenderPass& operator=(RenderPass&& o) noexcept {
    enc_ = o.enc_;
    live_ = o.live_;
    o.live_ = false;
    pipeline_ = std::move(o.pipeline_);
    bound_layout_ = std::move(o.bound_layout_);
    slots_ = std::move(o.slots_);
    attachments_ = std::move(o.attachments_);
    attachment_count_ = o.attachment_count_;
    extent_ = o.extent_;
    scissor_ = o.scissor_;
    clipped_ = o.clipped_;
    return *this;
  }
  void set_pipeline(const std::shared_ptr<Pipeline>& p);
  void set_bind_group(uint32_t index, const std::shared_ptr<BindGroup>& g,
                      std::span<const uint32_t> dynamic_offsets = {});
  void set_vertex_buffer(const std::shared_ptr<Buffer>& b);
  // 32-bit indices, or 16-bit ones with `narrow`.
  void set_index_buffer(const std::shared_ptr<Buffer>& b, bool narrow = false);
  // For pipelines made with `dynamic_front_face`: counter-clockwise, or clockwise.
  void set_front_face(bool clockwise);
  // Limits the following draws to a rectangle of the target in pixels, origin top left;
  // clamped to the target. An empty rectangle skips the draws until the next scissor.
  void set_scissor(int32_t x, int32_t y, uint32_t width, uint32_t height);
  void draw(uint32_t vertices);
  void draw_range(uint32_t first, uint32_t count);
  // `base_vertex` is added to every index before the vertex is fetched.
  void draw_indexed(uint32_t first, uint32_t count, int32_t base_vertex = 0);
  void end();
  ~RenderPass();

 private:
  friend class Encoder;
  bool ready();  // binds what changed; false when the draw must be skipped
  Encoder* enc_ = nullptr;
  bool live_ = false;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<PipelineLayout> bound_layout_;
  struct Slot {
    std::shared_ptr<BindGroup> group;
    std::vector<uint32_t> offsets;
    bool dirty = false;
  };
  std::array<Slot, 4> slots_;
  std::array<std::shared_ptr<Texture>, 2> attachments_;  // colour, then depth when there is one
  uint32_t attachment_count_ = 0;
  std::array<uint32_t, 2> extent_{0, 0};
  VkRect2D scissor_{};    // the one last recorded: an unchanged one is not recorded again
  bool clipped_ = false;  // the scissor is empty
};

class ComputePass {
 public:
  void set_pipeline(const std::shared_ptr<Pipeline>& p);
  void set_bind_group(uint32_t index, const std::shared_ptr<BindGroup>& g);
  void dispatch(uint32_t x, uint32_t y, uint32_t z);
  void end() {}

 private:
  friend class Encoder;
  Encoder* enc_ = nullptr;
  std::shared_ptr<Pipeline> pipeline_;
  std::array<std::shared_ptr<BindGroup>, 4> groups_;
};

struct ColorTarget {
  std::shared_ptr<View> view;
  std::array<float, 4> clear{0, 0, 0, 1};
};

class Encoder {
 public:
  Encoder(const DevicePtr& d, const char* label);
  ~Encoder();
  Encoder(const Encoder&) = delete;

  // Attachments cover their whole mip 0; the viewport has a negative height so that clip y
  // points up, as the programs are written.
  RenderPass begin_render(const char* label, const ColorTarget& color,
                          const std::shared_ptr<View>& depth, float depth_clear);
  // The same over what the targets hold: colour and depth loaded, then stored.
  RenderPass begin_render_loaded(const char* label, const std::shared_ptr<View>& color,
                                 const std::shared_ptr<View>& depth);
  ComputePass begin_compute(const char* label);
  void copy_buffer(const std::shared_ptr<Buffer>& src, uint64_t src_off, const std::shared_ptr<Buffer>& dst,
                   uint64_t dst_off, uint64_t size);
  // Mip 0, layer 0, whole extent; `bytes_per_row` a multiple of 256.
  void copy_texture_to_buffer(const std::shared_ptr<Texture>& src, const std::shared_ptr<Buffer>& dst,
                              uint32_t bytes_per_row, uint32_t rows);
  // Moves the whole of `t` from one layout to another (a swapchain image: from undefined
  // before its pass, to presentation after it).
  void change_layout(const std::shared_ptr<Texture>& t, VkImageLayout from, VkImageLayout to);

  const DevicePtr& device() const { return d_; }

 private:
  RenderPass begin(const char* label, const ColorTarget& color, const std::shared_ptr<View>& depth,
                   float depth_clear, bool load);
  friend class RenderPass;
  friend class ComputePass;
  friend bool submit(const DevicePtr& d, std::span<Encoder* const> encoders, const struct Sync& sync);
  void barrier(std::span<const VkImageMemoryBarrier> images);
  void keep(std::shared_ptr<const void> p) { keep_.push_back(std::move(p)); }
  DevicePtr d_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  uint64_t named_ = 0;
  std::vector<std::shared_ptr<const void>> keep_;
  bool submitted_ = false;
  // Commands that write what the host may read afterwards (copies, dispatches) were
  // recorded: the submission then makes device writes visible to the host.
  bool host_reads_ = false;
};

// Semaphores of a submission that draws into a swapchain image: the whole batch waits for
// `wait` (the image acquired) and signals `signal` (ready to present) when it ends.
struct Sync {
  VkSemaphore wait = VK_NULL_HANDLE;
  VkSemaphore signal = VK_NULL_HANDLE;
};

// Submits the pending queue writes, then the encoders in order. With `sync`, false when the
// batch did not reach the queue, so neither semaphore was waited for or signalled.
bool submit(const DevicePtr& d, std::span<Encoder* const> encoders, const Sync& sync);
inline void submit(const DevicePtr& d, std::span<Encoder* const> encoders) { submit(d, encoders, Sync{}); }
inline void submit(const DevicePtr& d, Encoder& e) {
  Encoder* one[] = {&e};
  submit(d, one);
}

// Blocks until every submission has ended (pending writes are submitted first). Throws
// `tesk::Error` when the wait fails.
void wait_idle(const DevicePtr& d);

// How many submissions the queue refused so far; with `refused_since`, whether one of
// them came after `mark` and why.
uint64_t refused_submits(const DevicePtr& d);
std::optional<std::string> refused_since(const DevicePtr& d, uint64_t mark);

// The mapped bytes of a map-read buffer once the GPU is idle. Throws "map the readback".
std::span<const uint8_t> mapped_bytes(const std::shared_ptr<Buffer>& b);

// ---- the window's device (the swapchain module makes it) ----

// The loader's vkGetInstanceProcAddr, opened on first use. Throws `tesk::Error` without a
// loader.
PFN_vkGetInstanceProcAddr loader();

// An instance with its functions; destroyed with the record unless handed over.
struct Instance {
  Fns vk;
  VkInstance instance = VK_NULL_HANDLE;
  bool debug = false;  // VK_EXT_debug_utils is enabled
  bool handed_over = false;
  Instance() = default;
  Instance(const Instance&) = delete;
  ~Instance();
};

// Creates the instance with `extensions` and, when offered, the debug messenger's. Throws
// "the Vulkan instance lacks {}" for a missing extension, "vkCreateInstance: {}".
void open_instance(Instance& in, std::span<const char* const> extensions);
std::vector<VkPhysicalDevice> physical_devices(const Instance& in);
AdapterDesc describe(const Fns& vk, VkPhysicalDevice p);
// The first queue family that draws and computes and for which `also` holds; UINT32_MAX
// when there is none.
uint32_t queue_family(const Fns& vk, VkPhysicalDevice p, const std::function<bool(uint32_t)>& also = {});
// A device with `desc`'s features, one queue of `family` and `extensions`. Throws
// "vkCreateDevice: {}".
VkDevice create_device(const Fns& vk, VkPhysicalDevice p, const DeviceDescriptor& desc, uint32_t family,
                       std::span<const char* const> extensions);
void load_device(Fns& vk, VkDevice dev);

}  // namespace tesk_render::gpu
