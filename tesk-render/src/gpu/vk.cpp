/*
 * Wraps Vulkan for the renderer: it makes shared-owned resources, records passes and copies, and
 * hands them to one queue. Creation and write calls put their commands into the device's pending
 * batch, while an Encoder records into its own command buffer. submit closes the batch, places it
 * ahead of the encoders and files what they use as a flight behind one fence; reap later turns
 * finished flights into spares. Device::lock guards the batch, the flights and the spare lists.
 * Between recorded uses a texture sits in its `rest` layout. Failed creation mostly reports an
 * error and yields an invalid object that later calls skip.
 */
#include "gpu/vk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/error.h"

namespace tesk_render::gpu {

namespace {

// Compared in reap with the total that would result: a 40 MiB buffer arriving when 480 MiB are
// already spare is destroyed, since 520 exceeds 512.
constexpr uint64_t SPARE_CAP = 512ull << 20;         // staging bytes kept for reuse
constexpr size_t SPARE_RECORDERS = 16;               // reset command pools kept for reuse
constexpr size_t SPARE_FENCES = 16;                  // reset fences kept for reuse
constexpr size_t SPARE_LISTS = 16;                   // emptied flight records and keep lists
constexpr uint64_t SPARE_MEMORY_CAP = 512ull << 20;  // device-local bytes kept for reuse
// 120 seconds, because vkWaitForFences counts in nanoseconds. The ull suffix keeps the product in
// 64 bits; 120,000,000,000 does not fit in 32.
constexpr uint64_t WAIT_NS = 120ull * 1000 * 1000 * 1000;

// Logs and returns, never stopping the caller. Being void, it is used as `return fail_call(...),
// value`, where the comma operator discards it and the caller's own fallback value is returned.
void fail_call(const char* call, VkResult r) { report_error(fmt::format("{}: {}", call, result_name(r))); }

// Decides in create_texture between the depth and colour aspect, attachment usage, rest layout and
// clear command, and keeps depth textures out of create_host_texture.
bool depth_format(VkFormat f) {
  return f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_D24_UNORM_S8_UINT ||
         f == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// Works as a range test because Vulkan numbers the BC formats consecutively from BC1 to BC7. Block
// formats of other families lie outside the range and count as uncompressed here.
bool compressed_format(VkFormat f) { return f >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && f <= VK_FORMAT_BC7_SRGB_BLOCK; }

// Bytes of one 4x4 block: 8 for BC1 and BC4, 16 for the other BC formats. The default also catches
// uncompressed formats, so ask only after compressed_format has said yes.
uint32_t block_bytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK:
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK:
    case VK_FORMAT_BC4_UNORM_BLOCK:
    case VK_FORMAT_BC4_SNORM_BLOCK:
      return 8;
    default:
      return 16;
  }
}

// A full memory dependency between everything before and everything after, plus layout
// changes. Heavy-handed, but passes are few and large.
void full_barrier(const Fns& vk, VkCommandBuffer cb, std::span<const VkImageMemoryBarrier> images) {
  // Only writes are named as the source access: earlier reads need no flush, just the ordering
  // that the ALL_COMMANDS stage masks already give. `images` may be empty, which leaves the plain
  // memory barrier.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vk.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                          nullptr, uint32_t(images.size()), images.data());
}

// Only fills in the structure; nothing is recorded until it reaches a pipeline barrier. The range
// covers every level and layer, which is what lets a texture be described by a single `rest`
// layout. `from` must be the layout the image really has at that point of the command stream.
VkImageMemoryBarrier transition(const Texture& t, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = t.image;
  b.subresourceRange = {t.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  return b;
}

// What finished submissions release, destroyed once the device lock is let go (their
// destructors take it). Each thread keeps its list's capacity, so a frame's reap does not
// allocate; a destructor that reaps in turn gets a list of its own.
class Released {
 public:
  // The first Released alive on a thread borrows the thread's scratch list and marks it busy. One
  // made while that is in use finds the flag set and stays on `own_`, where `list_` points by
  // default.
  Released() {
    thread_local std::vector<std::shared_ptr<const void>> scratch;
    thread_local bool busy = false;
    if (!busy) {
      list_ = &scratch;
      busy_ = &busy;
      busy = true;
    }
  }
  ~Released() {
    // Clearing runs destructors that may create another Released on this thread. The flag
    // therefore drops only afterwards; dropping it first would let the nested one work on the very
    // vector being cleared.
    list_->clear();
    if (busy_) *busy_ = false;
  }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  std::vector<std::shared_ptr<const void>>& list() { return *list_; }

 private:
  std::vector<std::shared_ptr<const void>> own_;
  std::vector<std::shared_ptr<const void>>* list_ = &own_;
  bool* busy_ = nullptr;
};

// Releases the resources of finished submissions into `dropped`, which the caller lets go
// after the lock (destructors may be heavy). Called with the lock held.
void reap(Device& d, bool all, std::vector<std::shared_ptr<const void>>& dropped) {
  // Flights are queued in submission order on one queue, so the scan stops at the first
  // unsignalled fence. With `all` the fences are not asked at all, so the caller must already have
  // waited for the device, as ~Device does.
  while (!d.flights.empty()) {
    auto& f = d.flights.front();
    if (!all && d.vk.vkGetFenceStatus(d.device, f.fence) != VK_SUCCESS) break;
    // A fence has to be reset before it can guard another submission. One that cannot be reset, or
    // that exceeds the spare count, is destroyed instead.
    if (d.spare_fences.size() < SPARE_FENCES && d.vk.vkResetFences(d.device, 1, &f.fence) == VK_SUCCESS)
      d.spare_fences.push_back(f.fence);
    else
      d.vk.vkDestroyFence(d.device, f.fence, nullptr);
    f.fence = VK_NULL_HANDLE;
    // Resetting the pool returns its command buffer to the initial state too, so begin_recorder
    // can begin it again without allocating. This is allowed only now that the fence shows the GPU
    // is done with it.
    for (const auto& r : f.recorders) {
      if (d.spare_recorders.size() < SPARE_RECORDERS && d.vk.vkResetCommandPool(d.device, r.pool, 0) == VK_SUCCESS)
        d.spare_recorders.push_back(r);
      else
        d.vk.vkDestroyCommandPool(d.device, r.pool, nullptr);
    }
    // Staging buffers stay mapped while spare, so the next upload can copy into one right away.
    // `spare_bytes` has to follow each push and removal, or the cap drifts.
    for (auto& s : f.staging) {
      if (d.spare_bytes + s.size <= SPARE_CAP) {
        d.spare_bytes += s.size;
        d.spare.push_back(s);
      } else {
        d.vk.vkDestroyBuffer(d.device, s.buffer, nullptr);
        d.vk.vkFreeMemory(d.device, s.memory, nullptr);
      }
    }
    // Moved rather than released here: a last reference would run a destructor that takes the
    // device lock, which the caller is holding.
    for (auto& k : f.keep) dropped.push_back(std::move(k));
    f.recorders.clear();
    f.staging.clear();
    f.keep.clear();
    // The three lists were emptied with clear, which keeps their capacity, so submit can reuse the
    // record without allocating again.
    if (d.spare_flights.size() < SPARE_LISTS) d.spare_flights.push_back(std::move(f));
    d.flights.pop_front();
  }
}

// FNV-1a of a label, never 0 (a buffer not yet named).
uint64_t label_digest(const char* label) {
  // Encoder compares this digest with the one stored beside a recycled command buffer and sets the
  // debug name only when they differ. A null label is read as an empty one.
  uint64_t h = 14695981039346656037ull;
  for (const char* c = label ? label : ""; *c; ++c) h = (h ^ uint8_t(*c)) * 1099511628211ull;
  return h ? h : 1;
}

std::optional<Staging> staging(Device& d, uint64_t size) {
  // The smallest spare buffer that fits and wastes at most half of itself.
  size_t best = d.spare.size();
  // For a request of 100 bytes a spare of 200 qualifies (200 / 2 <= 100) and one of 300 does not
  // (150 > 100). Among those that qualify the smallest wins, so big buffers stay free for big
  // uploads.
  for (size_t i = 0; i < d.spare.size(); ++i)
    if (d.spare[i].size >= size && d.spare[i].size / 2 <= size &&
        (best == d.spare.size() || d.spare[i].size < d.spare[best].size))
      best = i;
  if (best != d.spare.size()) {
    Staging s = d.spare[best];
    d.spare.erase(d.spare.begin() + best);
    d.spare_bytes -= s.size;
    return s;
  }
  Staging s;
  // Vulkan does not allow a buffer of size zero, so very small requests are raised to 4 bytes.
  // `s.size` records the raised size, which is what the spare accounting later uses.
  s.size = std::max<uint64_t>(size, 4);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = s.size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkResult r = d.vk.vkCreateBuffer(d.device, &bi, nullptr, &s.buffer);
  if (r != VK_SUCCESS) return fail_call("vkCreateBuffer (staging)", r), std::nullopt;
  VkMemoryRequirements req;
  d.vk.vkGetBufferMemoryRequirements(d.device, s.buffer, &req);
  // Coherent memory is required, not just preferred: callers memcpy into the mapping and submit
  // without flushing.
  int type = d.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0);
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = uint32_t(type);
  // A missing memory type becomes an error code before the allocation is tried, because the cast
  // of -1 would be a meaningless type index. The steps after it run only while `r` is still
  // success, so one failure branch serves them all.
  r = type < 0 ? VK_ERROR_OUT_OF_HOST_MEMORY : d.vk.vkAllocateMemory(d.device, &ai, nullptr, &s.memory);
  if (r == VK_SUCCESS) r = d.vk.vkBindBufferMemory(d.device, s.buffer, s.memory, 0);
  // The mapping is kept for the buffer's whole life, through each reuse. Freeing the memory ends
  // it, so there is no separate unmap.
  if (r == VK_SUCCESS) r = d.vk.vkMapMemory(d.device, s.memory, 0, VK_WHOLE_SIZE, 0, &s.map);
  if (r != VK_SUCCESS) {
    fail_call("staging memory", r);
    d.vk.vkDestroyBuffer(d.device, s.buffer, nullptr);
    if (s.memory) d.vk.vkFreeMemory(d.device, s.memory, nullptr);
    return std::nullopt;
  }
  return s;
}

// Device memory of `type` for `req`: a spare one that fits and wastes at most half of
// itself, else a new one. Memory fresh from the system costs a page fault per page on the
// first write (the driver's copy), far more than the copy itself on a CPU device. When
// the device is out of memory the spares are given back and the allocation tried again.
VkResult device_memory(Device& d, const VkMemoryRequirements& req, uint32_t type, VkDeviceMemory& out,
                       VkDeviceSize& size) {
  {
    // Held only for the search. The allocation further down runs without the lock, so callers must
    // not hold it when they come here.
    std::lock_guard g(d.lock);
    size_t best = d.spare_memory.size();
    for (size_t i = 0; i < d.spare_memory.size(); ++i) {
      const auto& m = d.spare_memory[i];
      // The type must match exactly, since it was chosen from the object's own type bits. For a
      // request of 3 MiB a spare of 6 MiB is taken (3 <= 3) and one of 8 MiB is left (4 > 3).
      if (m.type == type && m.size >= req.size && m.size / 2 <= req.size &&
          (best == d.spare_memory.size() || m.size < d.spare_memory[best].size))
        best = i;
    }
    if (best != d.spare_memory.size()) {
      out = d.spare_memory[best].memory;
      // The caller learns the spare's full size, not the size it asked for, and must give that
      // back to release_memory so the byte count stays right. The old contents are still in the
      // memory, which is why new buffers and textures are cleared unless they are overwritten.
      size = d.spare_memory[best].size;
      d.spare_memory_bytes -= size;
      d.spare_memory.erase(d.spare_memory.begin() + ptrdiff_t(best));
      return VK_SUCCESS;
    }
  }
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = type;
  VkResult r = d.vk.vkAllocateMemory(d.device, &ai, nullptr, &out);
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY) {
    std::vector<Device::Spare> spares;
    {
      std::lock_guard g(d.lock);
      // The whole list is taken out under the lock and freed outside it, so no other thread can
      // pick a spare that is about to be freed. With no spares there is nothing to win by a second
      // try.
      spares = std::exchange(d.spare_memory, {});
      d.spare_memory_bytes = 0;
    }
    if (spares.empty()) return r;
    for (const auto& m : spares) d.vk.vkFreeMemory(d.device, m.memory, nullptr);
    r = d.vk.vkAllocateMemory(d.device, &ai, nullptr, &out);
  }
  if (r != VK_SUCCESS) out = VK_NULL_HANDLE;
  size = req.size;
  return r;
}

// Memory no object uses any more: kept as a spare while they stay under the cap.
void release_memory(Device& d, VkDeviceMemory memory, VkDeviceSize size, uint32_t type) {
  // Null is accepted so that failure paths can call this whether or not the allocation succeeded.
  // The memory must be unmapped and no longer in use by the GPU, since the next device_memory call
  // may hand it out at once.
  if (!memory) return;
  {
    std::lock_guard g(d.lock);
    if (d.spare_memory_bytes + size <= SPARE_MEMORY_CAP) {
      d.spare_memory.push_back({memory, size, type});
      d.spare_memory_bytes += size;
      return;
    }
  }
  d.vk.vkFreeMemory(d.device, memory, nullptr);
}

// A command buffer begun for one submission: a spare one, else a new pool and buffer.
// Lock held. Null handles when the device refuses; `what` names the failure.
Device::Recorder begin_recorder(Device& d, const char* what) {
  Device::Recorder rec;
  VkResult r = VK_SUCCESS;
  // A spare was reset in reap and still carries `named`, the digest of its last debug name, so the
  // Encoder can tell whether renaming is needed.
  if (!d.spare_recorders.empty()) {
    rec = d.spare_recorders.back();
    d.spare_recorders.pop_back();
  } else {
    // Each recorder has a pool to itself. Command pools may not be used from two threads at once,
    // so encoders can record in parallel, and one pool can be reset or destroyed without touching
    // others.
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = d.family;
    r = d.vk.vkCreateCommandPool(d.device, &pi, nullptr, &rec.pool);
    if (r != VK_SUCCESS) return fail_call("vkCreateCommandPool", r), Device::Recorder{};
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = rec.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    r = d.vk.vkAllocateCommandBuffers(d.device, &ai, &rec.cb);
  }
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (r == VK_SUCCESS) r = d.vk.vkBeginCommandBuffer(rec.cb, &bi);
  // Reached when either the allocation or the begin failed. Destroying the pool frees its command
  // buffer as well, and the empty recorder tells the caller by its null `cb`.
  if (r != VK_SUCCESS) {
    fail_call(what, r);
    d.vk.vkDestroyCommandPool(d.device, rec.pool, nullptr);
    return {};
  }
  return rec;
}

// The command buffer of pending queue writes, begun on first use. Lock held.
Device::Batch* pending(Device& d) {
  // The pointer stays good only while the lock is held: submit ends the batch and resets it. Fetch
  // it again after each time the lock was let go.
  if (d.pending) return &*d.pending;
  Device::Batch b;
  const Device::Recorder rec = begin_recorder(d, "upload commands");
  if (!rec.cb) return nullptr;
  b.pool = rec.pool;
  b.cb = rec.cb;
  // Makes the queue writes wait for work submitted earlier, which may still be reading the buffers
  // and images about to be overwritten.
  full_barrier(d.vk, b.cb, {});
  d.pending = std::move(b);
  return &*d.pending;
}

}  // namespace

std::string result_name(VkResult r) {
  switch (r) {
// Turns each constant into a case returning its own spelling, so the text cannot drift from the
// name. Codes not listed fall to the default and show as a number: VK_EVENT_SET gives "VkResult
// 3".
#define C(x) \
  case x:    \
    return #x;
    C(VK_SUCCESS)
    C(VK_NOT_READY)
    C(VK_TIMEOUT)
    C(VK_INCOMPLETE)
    C(VK_ERROR_OUT_OF_HOST_MEMORY)
    C(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    C(VK_ERROR_INITIALIZATION_FAILED)
    C(VK_ERROR_DEVICE_LOST)
    C(VK_ERROR_MEMORY_MAP_FAILED)
    C(VK_ERROR_LAYER_NOT_PRESENT)
    C(VK_ERROR_EXTENSION_NOT_PRESENT)
    C(VK_ERROR_FEATURE_NOT_PRESENT)
    C(VK_ERROR_INCOMPATIBLE_DRIVER)
    C(VK_ERROR_TOO_MANY_OBJECTS)
    C(VK_ERROR_FORMAT_NOT_SUPPORTED)
    C(VK_ERROR_FRAGMENTED_POOL)
    C(VK_ERROR_OUT_OF_POOL_MEMORY)
    C(VK_ERROR_UNKNOWN)
#undef C
    default:
      return fmt::format("VkResult {}", int(r));
  }
}

// Runs when the last owner lets go. Objects made here hold the device through their `d`, so they
// have released their handles before this point; what remains are the spare lists and possibly an
// unsubmitted batch.
Device::~Device() {
  if (!device) return;
  // Waiting first is what permits reap to be called with `all`, and the destruction of pools,
  // fences and buffers the GPU might still be using.
  vk.vkDeviceWaitIdle(device);
  std::vector<std::shared_ptr<const void>> dropped;
  {
    std::lock_guard g(lock);
    reap(*this, true, dropped);
    // A batch that was never submitted is discarded, not run. Its staging buffers join the spares
    // so that the loop below destroys them along with the rest.
    if (pending) {
      vk.vkEndCommandBuffer(pending->cb);
      vk.vkDestroyCommandPool(device, pending->pool, nullptr);
      for (auto& s : pending->staging) spare.push_back(s);
      pending.reset();
    }
    for (auto& s : spare) {
      vk.vkDestroyBuffer(device, s.buffer, nullptr);
      vk.vkFreeMemory(device, s.memory, nullptr);
    }
    spare.clear();
    for (const auto& r : spare_recorders) vk.vkDestroyCommandPool(device, r.pool, nullptr);
    spare_recorders.clear();
    for (VkFence f : spare_fences) vk.vkDestroyFence(device, f, nullptr);
    spare_fences.clear();
    for (auto& s : spare_readback) {
      vk.vkDestroyBuffer(device, s.buffer, nullptr);
      vk.vkFreeMemory(device, s.memory, nullptr);
    }
    spare_readback.clear();
  }
  // Anything still referenced here holds this device alive, so nothing is left.
  dropped.clear();
  // Freed after `dropped` has been cleared, because destructors of buffers and textures put their
  // memory on this list.
  for (auto& m : spare_memory) vk.vkFreeMemory(device, m.memory, nullptr);
  spare_memory.clear();
  // A device made elsewhere keeps its VkDevice and VkInstance; only the messenger is removed. For
  // an owned one the instance goes last, since both the device and the messenger are its children.
  if (owns) {
    vk.vkDestroyDevice(device, nullptr);
    if (messenger) vk.vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    vk.vkDestroyInstance(instance, nullptr);
  } else if (messenger) {
    vk.vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  }
}

void Device::name(VkObjectType type, uint64_t handle, const char* label) const {
  // Does nothing for null handles or missing labels, so creation code may call it even after a
  // failure. Naming also depends on a messenger being present, not just on the function pointer.
  if (!vk.vkSetDebugUtilsObjectNameEXT || !messenger || !label || !*label || !handle) return;
  VkDebugUtilsObjectNameInfoEXT ni{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  ni.objectType = type;
  ni.objectHandle = handle;
  ni.pObjectName = label;
  vk.vkSetDebugUtilsObjectNameEXT(device, &ni);
}

// Returns the first type allowed by `bits` that has every `want` flag and every `prefer` flag,
// else the first that has `want` alone, else -1. With types 1 and 3 both meeting `want` and only 3
// meeting `prefer`, the answer is 3; with neither preferred it is 1.
int Device::memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer) const {
  int fallback = -1;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if (!(bits & (1u << i))) continue;
    auto f = memory.memoryTypes[i].propertyFlags;
    if ((f & want) != want) continue;
    if ((f & prefer) == prefer) return int(i);
    if (fallback < 0) fallback = int(i);
  }
  return fallback;
}

constexpr uint64_t SPARE_READBACK_CAP = 256ull << 20;

// Submitted work holds references to its buffers until reap, so arriving here means the GPU is
// finished with this one. That is what allows it to be reused or destroyed without a wait.
Buffer::~Buffer() {
  if (recycle && buffer) {
    std::lock_guard g(d->lock);
    // Must be the same rounding create_buffer uses, because spares are matched by exact size. A
    // 6-byte buffer is stored as 8, and an empty one as 4.
    uint64_t real = std::max<uint64_t>((size + 3) & ~uint64_t(3), 4);
    if (d->spare_readback_bytes + real <= SPARE_READBACK_CAP) {
      d->spare_readback.push_back({buffer, memory, mapped, real});
      d->spare_readback_bytes += real;
      return;
    }
  }
  if (buffer) d->vk.vkDestroyBuffer(d->device, buffer, nullptr);
  // A nonzero `memory_size` marks memory that came from device_memory and goes back to the pool.
  // Host-mapped allocations leave it at 0 and are freed directly, which also ends their mapping.
  if (memory && memory_size) release_memory(*d, memory, memory_size, memory_type);
  else if (memory) d->vk.vkFreeMemory(d->device, memory, nullptr);
}
Texture::~Texture() {
  // Unmapped before the memory goes back to the pool: the next owner may map it, and Vulkan
  // forbids mapping memory that is already mapped. This covers a host texture dropped before
  // finish_host_texture.
  if (mapped) d->vk.vkUnmapMemory(d->device, memory);
  // A borrowed image belongs to its swapchain, so its handle is left alone; it has no memory of
  // its own either.
  if (image && !borrowed) d->vk.vkDestroyImage(d->device, image, nullptr);
  if (memory) release_memory(*d, memory, memory_size, memory_type);
}
View::~View() {
  // Reaches the device through the texture it holds, so the image is still alive while its view is
  // destroyed.
  if (view) texture->d->vk.vkDestroyImageView(texture->d->device, view, nullptr);
}
Sampler::~Sampler() {
  if (sampler) d->vk.vkDestroySampler(d->device, sampler, nullptr);
}
Layout::~Layout() {
  if (layout) d->vk.vkDestroyDescriptorSetLayout(d->device, layout, nullptr);
}
BindGroup::~BindGroup() {
  // The set is not freed by itself: destroying the pool, which holds just this one set, releases
  // it.
  if (pool) d->vk.vkDestroyDescriptorPool(d->device, pool, nullptr);
}
PipelineLayout::~PipelineLayout() {
  if (layout) d->vk.vkDestroyPipelineLayout(d->device, layout, nullptr);
}
Shader::~Shader() {
  if (module) d->vk.vkDestroyShaderModule(d->device, module, nullptr);
}
Pipeline::~Pipeline() {
  if (pipeline) d->vk.vkDestroyPipeline(d->device, pipeline, nullptr);
}

// Returns an object in every case; check valid() to learn whether it has a buffer behind it. The
// contents start as zero unless `overwritten` promises that the caller writes them before they are
// read.
std::shared_ptr<Buffer> create_buffer(const DevicePtr& d, uint64_t size, uint32_t use, const char* label,
                                      bool overwritten) {
  auto b = std::make_shared<Buffer>();
  // Each object takes an owning reference to the device, so the device outlives all of them.
  // References held by the pending batch or by a flight count too, and end only once that work is
  // submitted and reaped.
  b->d = d->self.lock();
  b->size = size;
  // Vulkan refuses empty buffers and fills whole words only.
  uint64_t real = std::max<uint64_t>((size + 3) & ~uint64_t(3), 4);
  const uint32_t readback = BUF_MAP_READ | BUF_COPY_DST;
  // Only the exact combination of map-read and copy-destination is recycled, and only when old
  // contents do not matter. A reused buffer skips creation, allocation and mapping; its size must
  // match exactly, since the destructor files it under the rounded size.
  if (overwritten && use == readback) {
    b->recycle = true;
    std::lock_guard g(d->lock);
    for (size_t i = 0; i < d->spare_readback.size(); ++i)
      if (d->spare_readback[i].size == real) {
        Staging s = d->spare_readback[i];
        d->spare_readback.erase(d->spare_readback.begin() + i);
        d->spare_readback_bytes -= real;
        b->buffer = s.buffer;
        b->memory = s.memory;
        b->mapped = s.map;
        return b;
      }
  }
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = real;
  // Transfer destination is added for every buffer, because both the zero fill and write_buffer
  // copy into it on the queue.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (use & BUF_VERTEX) bi.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (use & BUF_INDEX) bi.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (use & BUF_UNIFORM) bi.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (use & BUF_STORAGE) bi.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (use & BUF_COPY_SRC) bi.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (size > d->descriptor.limits.max_buffer_size) {
    report_error(fmt::format("buffer \"{}\" of {} bytes is larger than the device allows", label, size));
    return b;
  }
  VkBuffer buf = VK_NULL_HANDLE;
  VkResult r = d->vk.vkCreateBuffer(d->device, &bi, nullptr, &buf);
  if (r != VK_SUCCESS) return fail_call("vkCreateBuffer", r), b;
  VkMemoryRequirements req;
  d->vk.vkGetBufferMemoryRequirements(d->device, buf, &req);
  const bool writes = use & BUF_MAP_WRITE;
  const bool host = (use & BUF_MAP_READ) || writes;
  // Written in place: coherent, so no flush is ever needed before a submission.
  int type = writes ? d->memory_type(req.memoryTypeBits,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0)
             : host ? d->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                     VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                    : d->memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkDeviceSize mem_size = 0;
  if (type < 0) {
    r = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  } else if (host) {
    // Mapped memory is not pooled: map-read buffers recycle themselves whole.
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    r = d->vk.vkAllocateMemory(d->device, &ai, nullptr, &mem);
  } else {
    r = device_memory(*d, req, uint32_t(type), mem, mem_size);
  }
  if (r == VK_SUCCESS) r = d->vk.vkBindBufferMemory(d->device, buf, mem, 0);
  void* map = nullptr;
  if (r == VK_SUCCESS && host) r = d->vk.vkMapMemory(d->device, mem, 0, VK_WHOLE_SIZE, 0, &map);
  if (r != VK_SUCCESS) {
    fail_call("buffer memory", r);
    d->vk.vkDestroyBuffer(d->device, buf, nullptr);
    // The same test as in the destructor: pooled memory goes back as a spare, a direct allocation
    // is freed. Nothing was stored in `b` yet, so its destructor will not release these handles a
    // second time.
    if (mem && mem_size) release_memory(*d, mem, mem_size, uint32_t(type));
    else if (mem) d->vk.vkFreeMemory(d->device, mem, nullptr);
    return b;
  }
  b->buffer = buf;
  b->memory = mem;
  b->memory_size = mem_size;
  b->memory_type = uint32_t(std::max(type, 0));
  b->mapped = map;
  if (host) b->coherent = d->memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  d->name(VK_OBJECT_TYPE_BUFFER, uint64_t(buf), label);
  // A recycled or overwritten buffer is left with whatever its memory held. A map-read buffer with
  // other uses besides the copy is still cleared, even when the caller passes `overwritten`.
  if (b->recycle || (overwritten && !(use & BUF_MAP_READ))) return b;
  // New buffers read as zero: a mapped one is cleared by the host, nothing to submit.
  if (writes) {
    std::memset(map, 0, size_t(real));
    return b;
  }
  std::lock_guard g(d->lock);
  if (auto* p = pending(*d)) {
    d->vk.vkCmdFillBuffer(p->cb, buf, 0, VK_WHOLE_SIZE, 0);
    // The batch must keep the buffer alive: the fill is only recorded here, and the caller could
    // drop the buffer before it has run.
    p->keep.push_back(b);
  }
  return b;
}

// Creates the buffer as overwritten, so no zero fill is recorded, and then supplies the contents
// itself. Bytes beyond `size` are reported and cut off.
std::shared_ptr<Buffer> create_buffer_filled(const DevicePtr& d, uint64_t size, uint32_t use, const char* label,
                                             std::span<const uint8_t> bytes) {
  if (bytes.size() > size) {
    report_error(fmt::format("buffer \"{}\" of {} bytes cannot hold {}", label, size, bytes.size()));
    bytes = bytes.first(size_t(size));
  }
  auto b = create_buffer(d, size, use, label, true);
  if (!b->valid()) return b;
  const uint64_t real = std::max<uint64_t>((size + 3) & ~uint64_t(3), 4);
  const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Memory no submitted work uses yet (new, or a spare whose work has finished): written
  // here, seen by the device from the next submission on.
  if (b->memory_size && !b->mapped && (d->memory.memoryTypes[b->memory_type].propertyFlags & host) == host) {
    void* map = nullptr;
    if (d->vk.vkMapMemory(d->device, b->memory, 0, real, 0, &map) == VK_SUCCESS) {
      auto* at = static_cast<uint8_t*>(map);
      if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
      // Clears the rest up to the rounded size, since pooled memory may hold old data. With 10
      // bytes in a buffer rounded to 16, the last 6 become zero.
      std::memset(at + bytes.size(), 0, size_t(real - bytes.size()));
      d->vk.vkUnmapMemory(d->device, b->memory);
      return b;
    }
  }
  if (bytes.size() == real) {
    write_buffer(b, 0, bytes);
  } else {
    std::vector<uint8_t> padded(bytes.begin(), bytes.end());
    padded.resize(size_t(real), 0);
    write_buffer(b, 0, padded);
  }
  return b;
}

// The size checks every texture shares: nothing empty, nothing past the device's limits.
static bool within_limits(const DevicePtr& d, const TextureDesc& desc) {
  // Says only yes or no: create_texture reports a refusal, while create_host_texture stays quiet
  // and returns null. The limits are those the device was created with.
  const auto& lim = d->descriptor.limits;
  return desc.width != 0 && desc.height != 0 && desc.width <= lim.max_image_dimension_2d &&
         desc.height <= lim.max_image_dimension_2d && desc.layers != 0 && desc.layers <= lim.max_image_array_layers &&
         desc.mips != 0;
}

// Shared by the optimal and the linear path. The initial layout is left to the caller, because it
// differs: undefined for optimal images, preinitialized for those the host fills.
static VkImageCreateInfo image_info(const TextureDesc& desc, VkImageTiling tiling, VkImageUsageFlags usage) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  if (desc.cube) ii.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = desc.format;
  ii.extent = {desc.width, desc.height, 1};
  ii.mipLevels = desc.mips;
  ii.arrayLayers = desc.layers;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = tiling;
  ii.usage = usage;
  return ii;
}

// Creates the image, then records the step that brings it into its rest layout, with or without
// clearing. As with buffers, an invalid object comes back after a failure that has been reported.
std::shared_ptr<Texture> create_texture(const DevicePtr& d, const TextureDesc& desc) {
  auto t = std::make_shared<Texture>();
  t->d = d->self.lock();
  t->desc = desc;
  bool depth = depth_format(desc.format);
  if (compressed_format(desc.format) && !d->descriptor.features.bc) {
    report_error(fmt::format("texture \"{}\" is block-compressed on a device without block formats", desc.label));
    return t;
  }
  t->aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  // The layout every recorded use starts from and returns to. Binding wins over attachment, so a
  // render target that is also sampled rests as shader-readable and bind groups can name that
  // layout once; a pass moves it to attachment layout and back.
  if (desc.use & TEX_BINDING)
    t->rest = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  else if (desc.use & TEX_ATTACHMENT)
    t->rest = depth ? VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  else
    t->rest = VK_IMAGE_LAYOUT_GENERAL;
  if (!within_limits(d, desc)) {
    report_error(fmt::format("texture \"{}\" of {}x{}x{} is outside the device's limits", desc.label, desc.width,
                             desc.height, desc.layers));
    return t;
  }
  // Transfer destination is always included, because the clearing below and write_texture both
  // copy or clear into the image.
  VkImageCreateInfo ii = image_info(desc, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  if (desc.use & TEX_BINDING) ii.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.use & TEX_ATTACHMENT)
    ii.usage |= depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (desc.use & TEX_COPY_SRC) ii.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage img = VK_NULL_HANDLE;
  VkResult r = d->vk.vkCreateImage(d->device, &ii, nullptr, &img);
  if (r != VK_SUCCESS) return fail_call("vkCreateImage", r), t;
  VkMemoryRequirements req;
  d->vk.vkGetImageMemoryRequirements(d->device, img, &req);
  int type = d->memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkDeviceSize mem_size = 0;
  r = type < 0 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : device_memory(*d, req, uint32_t(type), mem, mem_size);
  if (r == VK_SUCCESS) r = d->vk.vkBindImageMemory(d->device, img, mem, 0);
  if (r != VK_SUCCESS) {
    fail_call("texture memory", r);
    d->vk.vkDestroyImage(d->device, img, nullptr);
    // Accepts a null handle, as when no memory type fitted or the allocation failed. The image is
    // destroyed first, so the memory is unused when it becomes a spare.
    release_memory(*d, mem, mem_size, uint32_t(std::max(type, 0)));
    return t;
  }
  t->image = img;
  t->memory = mem;
  t->memory_size = mem_size;
  t->memory_type = uint32_t(type);
  d->name(VK_OBJECT_TYPE_IMAGE, uint64_t(img), desc.label);

  // New textures read as zero (compressed ones as zero blocks), unless written whole next.
  std::lock_guard g(d->lock);
  auto* p = pending(*d);
  if (!p) return t;
  // Skips the clear and only changes the layout. Moving from the undefined layout lets the driver
  // discard the contents, so what is read before the promised write is unspecified.
  if (desc.overwritten) {
    VkImageMemoryBarrier to_rest = transition(*t, VK_IMAGE_LAYOUT_UNDEFINED, t->rest);
    full_barrier(d->vk, p->cb, {&to_rest, 1});
    p->keep.push_back(t);
    return t;
  }
  VkImageMemoryBarrier to_dst = transition(*t, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  full_barrier(d->vk, p->cb, {&to_dst, 1});
  VkImageSubresourceRange all{t->aspect, 0, desc.mips, 0, desc.layers};
  if (depth) {
    VkClearDepthStencilValue z{0, 0};
    d->vk.vkCmdClearDepthStencilImage(p->cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &z, 1, &all);
  } else if (!compressed_format(desc.format)) {
    VkClearColorValue z{};
    d->vk.vkCmdClearColorImage(p->cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &z, 1, &all);
  } else {
    // Sized for one layer of level 0, with sides rounded up to whole blocks: a 10x6 BC1 image has
    // 3 * 2 blocks of 8 bytes, so 48. All regions read from offset 0 of this buffer, which
    // suffices because the bytes are all zero and no smaller level needs more.
    uint64_t bytes = uint64_t((desc.width + 3) / 4) * ((desc.height + 3) / 4) * block_bytes(desc.format);
    if (auto s = staging(*d, bytes)) {
      std::memset(s->map, 0, bytes);
      std::vector<VkBufferImageCopy> regions;
      for (uint32_t m = 0; m < desc.mips; ++m) {
        // Sides halve per level but never go below 1: a 16x4 texture has 2x1 at level 3, where a
        // plain shift of the height would give 0.
        uint32_t w = std::max(desc.width >> m, 1u), h = std::max(desc.height >> m, 1u);
        VkBufferImageCopy c{};
        c.imageSubresource = {t->aspect, m, 0, 1};
        c.imageExtent = {w, h, 1};  // a whole level may end mid-block
        for (uint32_t l = 0; l < desc.layers; ++l) {
          c.imageSubresource.baseArrayLayer = l;
          c.imageSubresource.layerCount = 1;
          regions.push_back(c);
        }
      }
      d->vk.vkCmdCopyBufferToImage(p->cb, s->buffer, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   uint32_t(regions.size()), regions.data());
      // Handed to the batch, which returns it to the spares when the submission has finished;
      // returning it here would let another upload overwrite it before the copy ran.
      p->staging.push_back(*s);
    }
  }
  VkImageMemoryBarrier to_rest = transition(*t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, t->rest);
  full_barrier(d->vk, p->cb, {&to_rest, 1});
  p->keep.push_back(t);
  return t;
}

// Makes a linear image in host memory that map_host_texture exposes for direct writing. Returns
// null without a report when the texture or the device does not suit, so the caller can choose
// another way. The order of calls is create, map, write, finish.
std::shared_ptr<Texture> create_host_texture(const DevicePtr& d, const TextureDesc& desc) {
  if (desc.use != TEX_BINDING || compressed_format(desc.format) || depth_format(desc.format)) return nullptr;
  if (!within_limits(d, desc)) return nullptr;
  // Sampled and filtered as the optimal form would be, at this size.
  VkFormatProperties fp{};
  d->vk.vkGetPhysicalDeviceFormatProperties(d->physical, desc.format, &fp);
  const VkFormatFeatureFlags need =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  if ((fp.linearTilingFeatures & need) != need) return nullptr;
  const VkImageCreateFlags flags = desc.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  VkImageFormatProperties ip{};
  // The format's general features are not enough: limits for linear images are often much tighter,
  // for example a single level or layer, so this exact combination is asked for and compared
  // below.
  if (d->vk.vkGetPhysicalDeviceImageFormatProperties(d->physical, desc.format, VK_IMAGE_TYPE_2D,
                                                     VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_SAMPLED_BIT, flags,
                                                     &ip) != VK_SUCCESS)
    return nullptr;
  if (desc.width > ip.maxExtent.width || desc.height > ip.maxExtent.height || desc.mips > ip.maxMipLevels ||
      desc.layers > ip.maxArrayLayers)
    return nullptr;
  VkImageCreateInfo ii = image_info(desc, VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_SAMPLED_BIT);
  // Preinitialized tells Vulkan that the host's writes are to be preserved at the first layout
  // change. Starting from undefined would allow them to be thrown away.
  ii.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
  VkImage img = VK_NULL_HANDLE;
  if (d->vk.vkCreateImage(d->device, &ii, nullptr, &img) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements req;
  d->vk.vkGetImageMemoryRequirements(d->device, img, &req);
  // Coherent is required so that no flush is needed after the host has written. Cached is only
  // preferred.
  int type = d->memory_type(req.memoryTypeBits,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                            VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkDeviceSize mem_size = 0;
  VkResult r = type < 0 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : device_memory(*d, req, uint32_t(type), mem, mem_size);
  if (r == VK_SUCCESS) r = d->vk.vkBindImageMemory(d->device, img, mem, 0);
  if (r != VK_SUCCESS) {
    d->vk.vkDestroyImage(d->device, img, nullptr);
    release_memory(*d, mem, mem_size, uint32_t(std::max(type, 0)));
    return nullptr;
  }
  auto t = std::make_shared<Texture>();
  t->d = d->self.lock();
  t->desc = desc;
  t->rest = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  t->image = img;
  t->memory = mem;
  t->memory_size = mem_size;
  t->memory_type = uint32_t(type);
  t->host = true;
  d->name(VK_OBJECT_TYPE_IMAGE, uint64_t(img), desc.label);
  return t;
}

// Returns one entry per subresource, level by level and layer by layer within each: with 2 layers,
// level 1 of layer 0 is entry 2. Mapping twice is refused by the `mapped` check. After an error
// the list is empty.
std::vector<HostLevel> map_host_texture(const std::shared_ptr<Texture>& t) {
  std::vector<HostLevel> out;
  if (!t->valid() || !t->host || t->mapped) {
    report_error("mapping a texture that is not an unmapped host texture");
    return out;
  }
  Device& d = *t->d;
  void* map = nullptr;
  VkResult r = d.vk.vkMapMemory(d.device, t->memory, 0, VK_WHOLE_SIZE, 0, &map);
  if (r != VK_SUCCESS) return fail_call("vkMapMemory (texture)", r), out;
  t->mapped = true;
  out.reserve(size_t(t->desc.mips) * t->desc.layers);
  for (uint32_t m = 0; m < t->desc.mips; ++m)
    for (uint32_t l = 0; l < t->desc.layers; ++l) {
      const VkImageSubresource sub{t->aspect, m, l};
      VkSubresourceLayout lay{};
      d.vk.vkGetImageSubresourceLayout(d.device, t->image, &sub, &lay);
      // Its own rows only: some drivers give every level the whole image's size.
      const uint64_t h = std::max(t->desc.height >> m, 1u);
      // Rows may be padded, so the pitch counts and not the width. With a pitch of 256 and 64
      // rows, the size is at most 16384, even if the driver names more.
      uint64_t size = std::min<uint64_t>(lay.size, lay.rowPitch * h);
      // Keeps an odd driver answer from producing a span past the allocation. The offset is
      // compared first, so the subtraction cannot wrap; an entry that does not fit gets size 0.
      if (lay.offset > t->memory_size || size > t->memory_size - lay.offset) size = 0;
      out.push_back({static_cast<uint8_t*>(map) + lay.offset, size, lay.rowPitch});
    }
  return out;
}

// Ends the host's part and records the change to the rest layout; without it the image would still
// be preinitialized when a shader samples it. Also works if the texture was never mapped.
void finish_host_texture(const std::shared_ptr<Texture>& t) {
  if (!t->valid() || !t->host) return;
  Device& d = *t->d;
  if (t->mapped) {
    d.vk.vkUnmapMemory(d.device, t->memory);
    t->mapped = false;
  }
  // Recorded only now: a submission from another thread meanwhile never sees the image.
  std::lock_guard g(d.lock);
  auto* p = pending(d);
  if (!p) return;
  // The general masks are narrowed to what happens here: host writes come first, shader reads
  // follow.
  VkImageMemoryBarrier b = transition(*t, VK_IMAGE_LAYOUT_PREINITIALIZED, t->rest);
  b.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  d.vk.vkCmdPipelineBarrier(p->cb, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                            nullptr, 1, &b);
  p->keep.push_back(t);
}

// Covers all levels, and all layers unless the type is plain 2D. An invalid texture gives an
// invalid view without another report, since the texture's own failure was already reported.
std::shared_ptr<View> create_view(const std::shared_ptr<Texture>& t, VkImageViewType type) {
  auto v = std::make_shared<View>();
  v->texture = t;
  if (!t->valid()) return v;
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = t->image;
  vi.viewType = type;
  vi.format = t->desc.format;
  vi.subresourceRange = {t->aspect, 0, t->desc.mips, 0, t->desc.layers};
  // A 2D view may show only one layer, so an array texture viewed this way exposes its first.
  if (type == VK_IMAGE_VIEW_TYPE_2D) vi.subresourceRange.layerCount = 1;
  VkResult r = t->d->vk.vkCreateImageView(t->d->device, &vi, nullptr, &v->view);
  if (r != VK_SUCCESS) {
    v->view = VK_NULL_HANDLE;
    fail_call("vkCreateImageView", r);
  }
  return v;
}

// Wraps an image owned by a swapchain so that passes can draw into it. Passes assume it rests in
// colour-attachment layout, so use change_layout to bring it there before drawing and to whatever
// presentation needs afterwards.
std::shared_ptr<Texture> borrow_image(const DevicePtr& d, VkImage image, uint32_t width, uint32_t height,
                                      VkFormat format) {
  auto t = std::make_shared<Texture>();
  t->d = d->self.lock();
  t->desc.width = width;
  t->desc.height = height;
  t->desc.format = format;
  t->desc.use = TEX_ATTACHMENT;
  t->desc.label = "swapchain image";
  t->rest = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  t->image = image;
  t->borrowed = true;
  return t;
}

std::shared_ptr<Sampler> create_sampler(const DevicePtr& d, VkSamplerCreateInfo info, const char* label) {
  auto s = std::make_shared<Sampler>();
  s->d = d->self.lock();
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  if (info.anisotropyEnable) {
    // Asking for anisotropy without the enabled feature is invalid in Vulkan, and a value of 1 or
    // less has no effect, so both become a plain sampler instead of an error.
    if (!d->descriptor.features.anisotropy || info.maxAnisotropy <= 1) {
      info.anisotropyEnable = VK_FALSE;
      info.maxAnisotropy = 1;
    } else {
      // A request for 16 on a device that allows 8 becomes 8.
      info.maxAnisotropy = std::min(info.maxAnisotropy, d->max_anisotropy);
    }
  }
  VkResult r = d->vk.vkCreateSampler(d->device, &info, nullptr, &s->sampler);
  if (r != VK_SUCCESS) {
    s->sampler = VK_NULL_HANDLE;
    fail_call("vkCreateSampler", r);
  }
  d->name(VK_OBJECT_TYPE_SAMPLER, uint64_t(s->sampler), label);
  return s;
}

// The bindings are kept beside the handle, because create_bind_group reads them again to size its
// pool and to match resources to binding numbers.
std::shared_ptr<Layout> create_layout(const DevicePtr& d, std::vector<VkDescriptorSetLayoutBinding> b,
                                      const char* label) {
  auto l = std::make_shared<Layout>();
  l->d = d->self.lock();
  l->bindings = std::move(b);
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = uint32_t(l->bindings.size());
  li.pBindings = l->bindings.data();
  VkResult r = d->vk.vkCreateDescriptorSetLayout(d->device, &li, nullptr, &l->layout);
  if (r != VK_SUCCESS) {
    l->layout = VK_NULL_HANDLE;
    fail_call("vkCreateDescriptorSetLayout", r);
  }
  d->name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, uint64_t(l->layout), label);
  return l;
}

// Walks the layout's bindings rather than the entries, so a missing resource is found and an entry
// the layout does not name is ignored. The group is usable only if each step succeeded; until then
// `set` is not assigned.
std::shared_ptr<BindGroup> create_bind_group(const DevicePtr& d, const std::shared_ptr<Layout>& layout,
                                             const std::vector<BindEntry>& entries, const char* label) {
  auto g = std::make_shared<BindGroup>();
  g->d = d->self.lock();
  g->layout = layout;
  if (!layout->valid()) return g;
  // Adds up descriptors per type: two uniform buffers and a sampler give a count of 2 and one of
  // 1. The pool then fits exactly the one set allocated from it.
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& b : layout->bindings) {
    auto it = std::find_if(sizes.begin(), sizes.end(), [&](auto& s) { return s.type == b.descriptorType; });
    if (it == sizes.end())
      sizes.push_back({b.descriptorType, b.descriptorCount});
    else
      it->descriptorCount += b.descriptorCount;
  }
  // Every binding of the layout gets exactly one valid resource of its kind.
  std::vector<VkWriteDescriptorSet> writes;
  // Sized up front, because the write records hold pointers into these vectors; growing them in
  // the loop would leave those pointers dangling.
  std::vector<VkDescriptorBufferInfo> bufs(entries.size());
  std::vector<VkDescriptorImageInfo> imgs(entries.size());
  for (const auto& lb : layout->bindings) {
    auto e = std::find_if(entries.begin(), entries.end(), [&](auto& x) { return x.binding == lb.binding; });
    if (e == entries.end()) {
      report_error(fmt::format("bind group \"{}\" has no resource for binding {}", label, lb.binding));
      return g;
    }
    size_t i = size_t(e - entries.begin());
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstBinding = lb.binding;
    w.descriptorCount = 1;
    w.descriptorType = lb.descriptorType;
    bool ok = false;
    switch (lb.descriptorType) {
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
      case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
      case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
        ok = e->buffer && e->buffer->valid();
        if (ok) {
          bufs[i] = {e->buffer->buffer, e->offset, e->size};
          w.pBufferInfo = &bufs[i];
          g->keep.push_back(e->buffer);
        }
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLER:
        ok = e->sampler && e->sampler->valid();
        if (ok) {
          imgs[i].sampler = e->sampler->sampler;
          w.pImageInfo = &imgs[i];
          g->keep.push_back(e->sampler);
        }
        break;
      case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        ok = e->view && e->view->valid();
        if (ok) {
          imgs[i].imageView = e->view->view;
          // Bakes the rest layout into the descriptor, so the texture has to be back in it
          // whenever the group is used. Passes and copies restore it for this reason.
          imgs[i].imageLayout = e->view->texture->rest;
          w.pImageInfo = &imgs[i];
          g->keep.push_back(e->view);
        }
        break;
      default:
        break;
    }
    if (!ok) {
      report_error(fmt::format("bind group \"{}\": binding {} holds no valid resource", label, lb.binding));
      return g;
    }
    writes.push_back(w);
  }
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 1;
  pi.poolSizeCount = uint32_t(sizes.size());
  pi.pPoolSizes = sizes.data();
  VkResult r = d->vk.vkCreateDescriptorPool(d->device, &pi, nullptr, &g->pool);
  if (r != VK_SUCCESS) {
    g->pool = VK_NULL_HANDLE;
    return fail_call("vkCreateDescriptorPool", r), g;
  }
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g->pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &layout->layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  r = d->vk.vkAllocateDescriptorSets(d->device, &ai, &set);
  if (r != VK_SUCCESS) return fail_call("vkAllocateDescriptorSets", r), g;
  // The writes were gathered before a set existed, so that nothing is allocated for a group with
  // missing resources. The destination is filled in here.
  for (auto& w : writes) w.dstSet = set;
  d->vk.vkUpdateDescriptorSets(d->device, uint32_t(writes.size()), writes.data(), 0, nullptr);
  g->set = set;
  g->keep.push_back(layout);
  d->name(VK_OBJECT_TYPE_DESCRIPTOR_SET, uint64_t(set), label);
  return g;
}

std::shared_ptr<PipelineLayout> create_pipeline_layout(const DevicePtr& d, std::vector<std::shared_ptr<Layout>> sets,
                                                       const char* label) {
  auto l = std::make_shared<PipelineLayout>();
  l->d = d->self.lock();
  l->sets = std::move(sets);
  std::vector<VkDescriptorSetLayout> handles;
  for (auto& s : l->sets) {
    // One invalid set layout makes the pipeline layout invalid without a further report. The
    // position in `sets` is the set number used by shaders and by set_bind_group.
    if (!s->valid()) return l;
    handles.push_back(s->layout);
  }
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = uint32_t(handles.size());
  li.pSetLayouts = handles.data();
  VkResult r = d->vk.vkCreatePipelineLayout(d->device, &li, nullptr, &l->layout);
  if (r != VK_SUCCESS) {
    l->layout = VK_NULL_HANDLE;
    fail_call("vkCreatePipelineLayout", r);
  }
  d->name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, uint64_t(l->layout), label);
  return l;
}

std::shared_ptr<Shader> create_shader(const DevicePtr& d, std::span<const uint32_t> code, const char* label) {
  auto s = std::make_shared<Shader>();
  s->d = d->self.lock();
  VkShaderModuleCreateInfo si{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the size in bytes while `code` counts 32-bit words, hence the factor of 4.
  si.codeSize = code.size() * 4;
  si.pCode = code.data();
  VkResult r = d->vk.vkCreateShaderModule(d->device, &si, nullptr, &s->module);
  if (r != VK_SUCCESS) {
    s->module = VK_NULL_HANDLE;
    fail_call("vkCreateShaderModule", r);
  }
  d->name(VK_OBJECT_TYPE_SHADER_MODULE, uint64_t(s->module), label);
  return s;
}

// Fills the create structures as locals that point at one another, so they must all live until
// vkCreateGraphicsPipelines returns. Viewport and scissor are left dynamic, so one pipeline serves
// targets of any size.
std::shared_ptr<Pipeline> create_render_pipeline(const DevicePtr& d, const RenderPipelineDesc& desc) {
  auto p = std::make_shared<Pipeline>();
  p->d = d->self.lock();
  p->layout = desc.layout;
  if (!desc.layout || !desc.layout->valid() || !desc.vs || !desc.vs->valid() || !desc.fs || !desc.fs->valid()) {
    report_error(fmt::format("pipeline \"{}\" is made of invalid parts", desc.label));
    return p;
  }
  if (desc.polygon != VK_POLYGON_MODE_FILL && !d->descriptor.features.lines) {
    report_error(fmt::format("pipeline \"{}\" draws lines the device cannot draw", desc.label));
    return p;
  }
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = desc.vs->module;
  stages[0].pName = desc.vs_entry;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = desc.fs->module;
  stages[1].pName = desc.fs_entry;
  std::vector<VkSpecializationMapEntry> constants;
  // Fragment constants are numbered by position and 4 bytes each: the one at index 2 gets constant
  // id 2 and byte offset 8. The shader's ids must follow the same order.
  for (uint32_t i = 0; i < desc.fs_constants.size(); ++i) constants.push_back({i, i * 4, 4});
  VkSpecializationInfo special{uint32_t(constants.size()), constants.data(), desc.fs_constants.size() * 4,
                               desc.fs_constants.data()};
  if (!constants.empty()) stages[1].pSpecializationInfo = &special;

  VkVertexInputBindingDescription vb{0, desc.vertex_stride, VK_VERTEX_INPUT_RATE_VERTEX};
  std::vector<VkVertexInputAttributeDescription> attrs;
  for (const auto& a : desc.attributes) attrs.push_back({a.location, 0, a.format, a.offset});
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  // A stride of 0 means a pipeline without a vertex buffer, whose shader makes its vertices
  // itself; the attributes are then ignored.
  if (desc.vertex_stride) {
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = uint32_t(attrs.size());
    vi.pVertexAttributeDescriptions = attrs.data();
  }
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = desc.topology;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = desc.polygon;
  rs.cullMode = desc.cull;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.depthBiasEnable = desc.bias_constant != 0 || desc.bias_slope != 0;
  rs.depthBiasConstantFactor = desc.bias_constant;
  rs.depthBiasSlopeFactor = desc.bias_slope;
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = desc.depth;
  // Writing depth without testing it is not offered: with `depth` off, both are off.
  ds.depthWriteEnable = desc.depth && desc.depth_write;
  ds.depthCompareOp = desc.depth_compare;
  ds.front = ds.back = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0, 0, 0};
  VkPipelineColorBlendAttachmentState cb{};
  if (desc.color_write)
    cb.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                        VK_COLOR_COMPONENT_A_BIT;
  switch (desc.blend) {
    case Blend::None:
      break;
    // Source over destination: a source of 0.8 with alpha 0.25 over 0.4 gives 0.8 * 0.25 + 0.4 *
    // 0.75 = 0.5. The alpha factors differ so that coverage accumulates: 0.25 over 1 stays 1.
    case Blend::Alpha:
      cb.blendEnable = VK_TRUE;
      cb.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
      cb.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
      cb.colorBlendOp = VK_BLEND_OP_ADD;
      cb.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      cb.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
      cb.alphaBlendOp = VK_BLEND_OP_ADD;
      break;
    case Blend::Additive:
    case Blend::Multiply:
      // Additive gives source plus destination; multiply gives their product, as the source is
      // scaled by the destination and the destination by zero: 0.5 over 0.8 is 0.4. In both, the
      // target's alpha is replaced by the source's.
      cb.blendEnable = VK_TRUE;
      cb.srcColorBlendFactor = desc.blend == Blend::Additive ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_DST_COLOR;
      cb.dstColorBlendFactor = desc.blend == Blend::Additive ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_ZERO;
      cb.colorBlendOp = VK_BLEND_OP_ADD;
      cb.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      cb.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
      cb.alphaBlendOp = VK_BLEND_OP_ADD;
      break;
  }
  VkPipelineColorBlendStateCreateInfo cbs{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cbs.attachmentCount = 1;
  cbs.pAttachments = &cb;
  VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_FRONT_FACE};
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  // Front face is last in the array, so a count of 2 leaves it out and the fixed counter-clockwise
  // setting holds. With 3, set_front_face must be called before drawing.
  dy.dynamicStateCount = desc.dynamic_front_face ? 3 : 2;
  dy.pDynamicStates = dyn;
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = 1;
  ri.pColorAttachmentFormats = &desc.color;
  // Must agree with the pass the pipeline is used in: one made with `depth` needs a D32 depth
  // target there, and the colour format has to match as well.
  ri.depthAttachmentFormat = desc.depth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_UNDEFINED;
  VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  // Dynamic rendering: the attachment formats given here stand in for a render pass object, which
  // is why none is set.
  gi.pNext = &ri;
  gi.stageCount = 2;
  gi.pStages = stages;
  gi.pVertexInputState = &vi;
  gi.pInputAssemblyState = &ia;
  gi.pViewportState = &vp;
  gi.pRasterizationState = &rs;
  gi.pMultisampleState = &ms;
  gi.pDepthStencilState = &ds;
  gi.pColorBlendState = &cbs;
  gi.pDynamicState = &dy;
  gi.layout = desc.layout->layout;
  VkPipeline pl = VK_NULL_HANDLE;
  VkResult r = d->vk.vkCreateGraphicsPipelines(d->device, VK_NULL_HANDLE, 1, &gi, nullptr, &pl);
  if (r != VK_SUCCESS) return fail_call(fmt::format("vkCreateGraphicsPipelines \"{}\"", desc.label).c_str(), r), p;
  p->pipeline = pl;
  d->name(VK_OBJECT_TYPE_PIPELINE, uint64_t(pl), desc.label);
  return p;
}

std::shared_ptr<Pipeline> create_compute_pipeline(const DevicePtr& d, const std::shared_ptr<PipelineLayout>& l,
                                                  const std::shared_ptr<Shader>& cs, const char* entry,
                                                  const char* label) {
  auto p = std::make_shared<Pipeline>();
  p->d = d->self.lock();
  p->layout = l;
  // Marks the pipeline as compute. The layout is kept too, since dispatch checks its bound groups
  // against it.
  p->point = VK_PIPELINE_BIND_POINT_COMPUTE;
  if (!l->valid() || !cs->valid()) {
    report_error(fmt::format("pipeline \"{}\" is made of invalid parts", label));
    return p;
  }
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = cs->module;
  ci.stage.pName = entry;
  ci.layout = l->layout;
  VkPipeline pl = VK_NULL_HANDLE;
  VkResult r = d->vk.vkCreateComputePipelines(d->device, VK_NULL_HANDLE, 1, &ci, nullptr, &pl);
  if (r != VK_SUCCESS) return fail_call("vkCreateComputePipelines", r), p;
  p->pipeline = pl;
  d->name(VK_OBJECT_TYPE_PIPELINE, uint64_t(pl), label);
  return p;
}

// Copies the bytes into staging at once, so the caller may reuse its memory on return. The copy on
// the GPU runs with the next submit, ahead of the encoders handed to it.
void write_buffer(const std::shared_ptr<Buffer>& b, uint64_t offset, std::span<const uint8_t> bytes) {
  if (!b->valid() || bytes.empty()) return;
  // The offset is tested first, so the subtraction cannot wrap. For a 16-byte buffer, 8 bytes at
  // 12 are refused because only 4 are left.
  if (offset > b->size || bytes.size() > b->size - offset) {
    report_error(fmt::format("write of {} bytes at {} is past the end of a {}-byte buffer", bytes.size(), offset,
                             b->size));
    return;
  }
  Device& d = *b->d;
  std::lock_guard g(d.lock);
  auto* p = pending(d);
  if (!p) return;
  auto s = staging(d, bytes.size());
  if (!s) return;
  std::memcpy(s->map, bytes.data(), bytes.size());
  // Copies of whole words only; the tail word of an odd size keeps its old bytes elsewhere.
  VkBufferCopy c{0, offset, bytes.size()};
  // Orders this copy after earlier ones in the batch, so two writes to the same bytes land in the
  // order of the calls.
  full_barrier(d.vk, p->cb, {});
  d.vk.vkCmdCopyBuffer(p->cb, s->buffer, b->buffer, 1, &c);
  p->staging.push_back(*s);
  p->keep.push_back(b);
}

namespace {

// The staging bytes a region needs, or none (reported) when the write is malformed.
std::optional<uint64_t> region_bytes(const Texture& t, uint32_t mip, uint32_t layer, std::array<uint32_t, 2> extent,
                                     uint32_t bytes_per_row, uint32_t rows, uint32_t& unit) {
  const auto& desc = t.desc;
  if (mip >= desc.mips || layer >= desc.layers) {
    report_error("texture write outside the texture's levels or layers");
    return std::nullopt;
  }
  bool bc = compressed_format(desc.format);
  // Bytes per block or per texel, also handed back to the caller for record_region. Uncompressed
  // formats other than RGBA16F are taken as 4 bytes per texel.
  unit = bc ? block_bytes(desc.format) : (desc.format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4);
  uint32_t cols = bc ? (extent[0] + 3) / 4 : extent[0];
  uint32_t row_count = bc ? (extent[1] + 3) / 4 : extent[1];
  if (bytes_per_row < uint64_t(cols) * unit || rows < row_count) {
    report_error("texture write with too few bytes for its extent");
    return std::nullopt;
  }
  // The last row counts without its padding. A 5x5 BC1 region has 2 columns and 2 rows of blocks;
  // with 256 bytes per row it needs 256 + 2 * 8 = 272 bytes. Callers have already sent away empty
  // extents, so `row_count - 1` cannot wrap.
  return uint64_t(bytes_per_row) * (row_count - 1) + uint64_t(cols) * unit;
}

// Records the copy of a filled staging buffer into the texture. Lock held.
void record_region(Device& d, Device::Batch& p, const std::shared_ptr<Texture>& t, const Staging& s, uint32_t mip,
                   uint32_t layer, std::array<uint32_t, 2> origin, std::array<uint32_t, 2> extent,
                   uint32_t bytes_per_row, uint32_t rows, uint32_t unit) {
  bool bc = compressed_format(t->desc.format);
  VkBufferImageCopy c{};
  // Vulkan counts the row length in texels, not bytes or blocks: 256 bytes per row of 8-byte
  // blocks are 32 blocks, so 128 texels.
  c.bufferRowLength = bytes_per_row / unit * (bc ? 4 : 1);
  c.bufferImageHeight = rows * (bc ? 4 : 1);
  c.imageSubresource = {t->aspect, mip, layer, 1};
  c.imageOffset = {int32_t(origin[0]), int32_t(origin[1]), 0};
  c.imageExtent = {extent[0], extent[1], 1};
  // Starts from the rest layout and returns to it after the copy, so the next write or pass can
  // assume it again. The barriers also order several writes to one texture.
  VkImageMemoryBarrier to_dst = transition(*t, t->rest, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  full_barrier(d.vk, p.cb, {&to_dst, 1});
  d.vk.vkCmdCopyBufferToImage(p.cb, s.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  VkImageMemoryBarrier back = transition(*t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, t->rest);
  full_barrier(d.vk, p.cb, {&back, 1});
  p.staging.push_back(s);
  p.keep.push_back(t);
}

// Staging that was taken but not used goes back to the spares. Lock held.
void return_staging(Device& d, const Staging& s) {
  // staging() took the size off `spare_bytes` when it handed out a spare; this adds it back
  // together with the buffer.
  d.spare.push_back(s);
  d.spare_bytes += s.size;
}

}  // namespace

// Checks the request before taking the lock, then copies the bytes into staging and records the
// upload, so the source may be reused on return.
void write_texture(const std::shared_ptr<Texture>& t, uint32_t mip, uint32_t layer, std::array<uint32_t, 2> origin,
                   std::array<uint32_t, 2> extent, std::span<const uint8_t> bytes, uint32_t bytes_per_row,
                   uint32_t rows) {
  if (!t->valid() || bytes.empty() || extent[0] == 0 || extent[1] == 0) return;
  uint32_t unit = 4;
  auto need = region_bytes(*t, mip, layer, extent, bytes_per_row, rows, unit);
  if (!need) return;
  if (bytes.size() < *need) {
    report_error("texture write with too few bytes for its extent");
    return;
  }
  Device& d = *t->d;
  std::lock_guard g(d.lock);
  auto* p = pending(d);
  if (!p) return;
  auto s = staging(d, *need);
  if (!s) return;
  std::memcpy(s->map, bytes.data(), *need);
  record_region(d, *p, t, *s, mip, layer, origin, extent, bytes_per_row, rows, unit);
}

// Like write_texture, but `fill` writes straight into the staging memory, which saves a copy.
// Returning false cancels the write. The memory may hold old data, so `fill` has to write all of
// the span.
void write_texture_with(const std::shared_ptr<Texture>& t, uint32_t mip, uint32_t layer,
                        std::array<uint32_t, 2> origin, std::array<uint32_t, 2> extent, uint32_t bytes_per_row,
                        uint32_t rows, const std::function<bool(std::span<uint8_t>)>& fill) {
  if (!t->valid() || extent[0] == 0 || extent[1] == 0) return;
  uint32_t unit = 4;
  auto need = region_bytes(*t, mip, layer, extent, bytes_per_row, rows, unit);
  if (!need) return;
  Device& d = *t->d;
  std::optional<Staging> s;
  {
    std::lock_guard g(d.lock);
    s = staging(d, *need);
  }
  if (!s) return;
  // Filled unlocked: other threads keep writing and submitting meanwhile.
  bool keep = false;
  try {
    keep = fill({static_cast<uint8_t*>(s->map), size_t(*need)});
  } catch (...) {
    // Without this the staging buffer would be lost to the spares, as nothing else refers to it.
    // The exception then goes on to the caller.
    std::lock_guard g(d.lock);
    return_staging(d, *s);
    throw;
  }
  std::lock_guard g(d.lock);
  // Asked for only after `fill`: a submit from another thread may have closed the batch in the
  // meantime, and a pointer fetched earlier would be stale.
  auto* p = keep ? pending(d) : nullptr;
  if (!p) return return_staging(d, *s);
  record_region(d, *p, t, *s, mip, layer, origin, extent, bytes_per_row, rows, unit);
}

// ---- encoders and passes ----

Encoder::Encoder(const DevicePtr& d, const char* label) : d_(d) {
  // Takes a recorder and a recycled keep list under the lock; recording afterwards needs no lock,
  // because the pool belongs to this encoder alone. If no command buffer could be begun, `cb_` is
  // null and the recording methods do nothing.
  Device::Recorder rec;
  {
    std::lock_guard g(d->lock);
    rec = begin_recorder(*d, "vkBeginCommandBuffer");
    if (!d->spare_keeps.empty()) {
      keep_ = std::move(d->spare_keeps.back());
      d->spare_keeps.pop_back();
    }
  }
  pool_ = rec.pool;
  cb_ = rec.cb;
  named_ = rec.named;
  const uint64_t digest = label_digest(label);
  if (cb_ && digest != named_) {
    d->name(VK_OBJECT_TYPE_COMMAND_BUFFER, uint64_t(cb_), label);
    named_ = digest;
  }
  if (keep_.capacity() < 16) keep_.reserve(16);  // a frame's target, pipeline, buffers and groups
}

Encoder::~Encoder() {
  // An encoder that was never submitted discards its commands with the pool. After submit the pool
  // belongs to the flight and must not be touched here.
  if (!submitted_ && pool_) d_->vk.vkDestroyCommandPool(d_->device, pool_, nullptr);
}

void Encoder::barrier(std::span<const VkImageMemoryBarrier> images) {
  if (cb_) full_barrier(d_->vk, cb_, images);
}

// Clears both targets at the start. The returned pass points back at this encoder, so the encoder
// must outlive it.
RenderPass Encoder::begin_render(const char* label, const ColorTarget& color, const std::shared_ptr<View>& depth,
                                 float depth_clear) {
  return begin(label, color, depth, depth_clear, false);
}

// Keeps what the targets already hold. The clear values go along unused, since the load operation
// ignores them.
RenderPass Encoder::begin_render_loaded(const char* label, const std::shared_ptr<View>& color,
                                        const std::shared_ptr<View>& depth) {
  return begin(label, {color}, depth, 0, true);
}

RenderPass Encoder::begin(const char* label, const ColorTarget& color, const std::shared_ptr<View>& depth,
                          float depth_clear, bool load) {
  RenderPass pass;
  pass.enc_ = this;
  // A pass that cannot start is returned with `live_` unset, which turns each of its calls into a
  // no-op, so callers need not check.
  if (!cb_ || submitted_ || !color.view || !color.view->valid() || (depth && !depth->valid())) return pass;
  const Texture& ct = *color.view->texture;
  uint32_t w = ct.desc.width, h = ct.desc.height;
  if (depth && (depth->texture->desc.width != w || depth->texture->desc.height != h)) {
    report_error(fmt::format("pass \"{}\": the depth target's size differs from the colour target's", label));
    return pass;
  }
  std::array<VkImageMemoryBarrier, 2> to;
  size_t n = 0;
  // The move from the rest layout has to be recorded before rendering begins; RenderPass::end
  // undoes it.
  to[n++] = transition(ct, ct.rest, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (depth) to[n++] = transition(*depth->texture, depth->texture->rest, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
  barrier({to.data(), n});

  VkRenderingAttachmentInfo ca{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  ca.imageView = color.view->view;
  ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  ca.loadOp = load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  for (int i = 0; i < 4; ++i) ca.clearValue.color.float32[i] = color.clear[i];
  VkRenderingAttachmentInfo da{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  if (depth) {
    da.imageView = depth->view;
    da.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    da.loadOp = load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
    da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    da.clearValue.depthStencil = {depth_clear, 0};
  }
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {w, h}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &ca;
  ri.pDepthAttachment = depth ? &da : nullptr;
  d_->vk.vkCmdBeginRendering(cb_, &ri);
  // Clip y up, as the programs are written: flip through a negative viewport height.
  VkViewport vp{0, float(h), float(w), -float(h), 0, 1};
  VkRect2D sc{{0, 0}, {w, h}};
  // With a height of 600 the viewport starts at 600 and extends by -600, so clip y +1 lands on row
  // 0 and -1 on row 600. The scissor keeps ordinary top-left coordinates.
  d_->vk.vkCmdSetViewport(cb_, 0, 1, &vp);
  d_->vk.vkCmdSetScissor(cb_, 0, 1, &sc);
  keep(color.view);
  pass.extent_ = {w, h};
  pass.scissor_ = sc;
  pass.attachments_[pass.attachment_count_++] = color.view->texture;
  if (depth) {
    keep(depth);
    pass.attachments_[pass.attachment_count_++] = depth->texture;
  }
  pass.live_ = true;
  return pass;
}

RenderPass::~RenderPass() {
  if (live_) end();
}

// May be called early or left to the destructor: clearing `live_` first makes a second call do
// nothing. Other commands on the encoder, such as copies, should wait until this has run, as they
// are not allowed inside rendering.
void RenderPass::end() {
  if (!live_) return;
  live_ = false;
  auto& vk = enc_->d_->vk;
  vk.vkCmdEndRendering(enc_->cb_);
  std::array<VkImageMemoryBarrier, 2> back;
  for (uint32_t i = 0; i < attachment_count_; ++i) {
    const Texture& t = *attachments_[i];
    VkImageLayout now = t.aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL
                                                              : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    back[i] = transition(t, now, t.rest);
  }
  enc_->barrier({back.data(), attachment_count_});
}

void RenderPass::set_pipeline(const std::shared_ptr<Pipeline>& p) {
  if (!live_) return;
  // Stored even when null or invalid, so that ready() refuses the draws instead of running them
  // with the pipeline bound before.
  pipeline_ = p;
  if (!p || !p->valid()) return;
  enc_->d_->vk.vkCmdBindPipeline(enc_->cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
  enc_->keep(p);
  // Sets bound under one layout may not be valid under another, so each slot is marked for binding
  // again. Pipelines sharing the same layout object keep their bindings.
  if (bound_layout_ != p->layout) {
    bound_layout_ = p->layout;
    for (auto& s : slots_) s.dirty = true;
  }
}

// Only remembers the group; ready() binds it at the next draw. Replacing a group several times
// between draws therefore costs one bind command. An index beyond the slots is ignored.
void RenderPass::set_bind_group(uint32_t index, const std::shared_ptr<BindGroup>& g,
                                std::span<const uint32_t> offsets) {
  if (!live_ || index >= slots_.size()) return;
  Slot& s = slots_[index];
  s.group = g;
  s.offsets.assign(offsets.begin(), offsets.end());
  s.dirty = true;
}

void RenderPass::set_vertex_buffer(const std::shared_ptr<Buffer>& b) {
  if (!live_) return;
  if (!b || !b->valid()) {
    pipeline_.reset();  // no draw until a valid buffer is bound
    return;
  }
  VkDeviceSize off = 0;
  enc_->d_->vk.vkCmdBindVertexBuffers(enc_->cb_, 0, 1, &b->buffer, &off);
  enc_->keep(b);
}

// An invalid buffer drops the pipeline, so ready() refuses draws until set_pipeline is called
// again; otherwise they would read the indices of the buffer bound before. `narrow` selects 16-bit
// indices.
void RenderPass::set_index_buffer(const std::shared_ptr<Buffer>& b, bool narrow) {
  if (!live_) return;
  if (!b || !b->valid()) {
    pipeline_.reset();
    return;
  }
  enc_->d_->vk.vkCmdBindIndexBuffer(enc_->cb_, b->buffer, 0, narrow ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  enc_->keep(b);
}

// Runs before each draw and answers whether it may go ahead. The first loop checks all groups
// before the second records anything, so a refused draw leaves no half-finished bindings behind.
bool RenderPass::ready() {
  if (!live_ || clipped_ || !pipeline_ || !pipeline_->valid()) return false;
  const auto& sets = pipeline_->layout->sets;
  for (size_t i = 0; i < sets.size(); ++i) {
    auto& s = slots_[i];
    if (!s.group || !s.group->valid() || s.group->layout->layout != sets[i]->layout) return false;
  }
  for (size_t i = 0; i < sets.size(); ++i) {
    auto& s = slots_[i];
    if (!s.dirty) continue;
    // A run of changed groups without dynamic offsets is bound by one command.
    std::array<VkDescriptorSet, 4> run;
    uint32_t n = 0;
    // With slots 0, 1 and 2 changed and only slot 2 having offsets, slots 0 and 1 go into one
    // command and slot 2 follows alone with its offsets.
    if (s.offsets.empty())
      while (i + n < sets.size() && slots_[i + n].dirty && slots_[i + n].offsets.empty()) {
        run[n] = slots_[i + n].group->set;
        enc_->keep(slots_[i + n].group);
        slots_[i + n].dirty = false;
        ++n;
      }
    if (n) {
      enc_->d_->vk.vkCmdBindDescriptorSets(enc_->cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->layout->layout,
                                           uint32_t(i), n, run.data(), 0, nullptr);
      // The loop's own increment supplies the last step, so the next slot looked at is the one
      // right after the run.
      i += n - 1;
      continue;
    }
    enc_->d_->vk.vkCmdBindDescriptorSets(enc_->cb_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->layout->layout,
                                         uint32_t(i), 1, &s.group->set, uint32_t(s.offsets.size()),
                                         s.offsets.data());
    enc_->keep(s.group);
    s.dirty = false;
  }
  return true;
}

// Takes effect only with a pipeline made with `dynamic_front_face`.
void RenderPass::set_front_face(bool clockwise) {
  if (!live_) return;
  enc_->d_->vk.vkCmdSetFrontFace(enc_->cb_, clockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE);
}

void RenderPass::set_scissor(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  if (!live_) return;
  // Clamped in 64 bits: a rectangle partly outside the target keeps its inside part.
  int64_t x0 = std::clamp<int64_t>(x, 0, extent_[0]), y0 = std::clamp<int64_t>(y, 0, extent_[1]);
  // Widened before adding, so x plus width cannot overflow. On a target 800 wide, x = -20 with
  // width 100 gives 0 to 80: the part outside is cut off and the rest is not shifted.
  int64_t x1 = std::clamp<int64_t>(int64_t(x) + width, 0, extent_[0]);
  int64_t y1 = std::clamp<int64_t>(int64_t(y) + height, 0, extent_[1]);
  // An empty result is not sent to Vulkan; it only makes ready() refuse draws until a later call
  // gives a visible area. `scissor_` stays at the last recorded value, so the comparison below
  // still holds.
  clipped_ = x1 <= x0 || y1 <= y0;
  if (clipped_) return;
  VkRect2D sc{{int32_t(x0), int32_t(y0)}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
  if (sc.offset.x == scissor_.offset.x && sc.offset.y == scissor_.offset.y &&
      sc.extent.width == scissor_.extent.width && sc.extent.height == scissor_.extent.height)
    return;
  scissor_ = sc;
  enc_->d_->vk.vkCmdSetScissor(enc_->cb_, 0, 1, &sc);
}

void RenderPass::draw(uint32_t vertices) {
  // A draw that is not ready is dropped without a report.
  if (ready()) enc_->d_->vk.vkCmdDraw(enc_->cb_, vertices, 1, 0, 0);
}

void RenderPass::draw_range(uint32_t first, uint32_t count) {
  if (ready()) enc_->d_->vk.vkCmdDraw(enc_->cb_, count, 1, first, 0);
}

void RenderPass::draw_indexed(uint32_t first, uint32_t count, int32_t base_vertex) {
  if (ready()) enc_->d_->vk.vkCmdDrawIndexed(enc_->cb_, count, 1, first, base_vertex, 0);
}

// The barrier makes results of earlier commands visible to the shaders. There is none between
// dispatches of one pass, so a dispatch that reads what another wrote belongs in a new pass.
ComputePass Encoder::begin_compute(const char* /*label*/) {
  ComputePass pass;
  pass.enc_ = this;
  barrier({});
  return pass;
}

void ComputePass::set_pipeline(const std::shared_ptr<Pipeline>& p) { pipeline_ = p; }

void ComputePass::set_bind_group(uint32_t index, const std::shared_ptr<BindGroup>& g) {
  if (index < groups_.size()) groups_[index] = g;
}

// Binds everything anew for each dispatch instead of tracking changes. All the groups the layout
// names must be set and made with the matching layout, else the dispatch is dropped.
void ComputePass::dispatch(uint32_t x, uint32_t y, uint32_t z) {
  if (!enc_->cb_ || !pipeline_ || !pipeline_->valid()) return;
  const auto& sets = pipeline_->layout->sets;
  for (size_t i = 0; i < sets.size(); ++i)
    if (!groups_[i] || !groups_[i]->valid() || groups_[i]->layout->layout != sets[i]->layout) return;
  auto& vk = enc_->d_->vk;
  vk.vkCmdBindPipeline(enc_->cb_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->pipeline);
  enc_->keep(pipeline_);
  for (size_t i = 0; i < sets.size(); ++i) {
    vk.vkCmdBindDescriptorSets(enc_->cb_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->layout->layout, uint32_t(i), 1,
                               &groups_[i]->set, 0, nullptr);
    enc_->keep(groups_[i]);
  }
  vk.vkCmdDispatch(enc_->cb_, x, y, z);
  // A dispatch may write a buffer the host maps, so submit must add its host barrier.
  enc_->host_reads_ = true;
}

void Encoder::copy_buffer(const std::shared_ptr<Buffer>& src, uint64_t src_off, const std::shared_ptr<Buffer>& dst,
                          uint64_t dst_off, uint64_t size) {
  if (!cb_ || !src->valid() || !dst->valid() || size == 0) return;
  // Each offset is compared before it is subtracted, so the remaining lengths cannot wrap.
  if (src_off > src->size || size > src->size - src_off || dst_off > dst->size || size > dst->size - dst_off) {
    report_error("buffer copy outside its buffers");
    return;
  }
  barrier({});
  VkBufferCopy c{src_off, dst_off, size};
  d_->vk.vkCmdCopyBuffer(cb_, src->buffer, dst->buffer, 1, &c);
  keep(src);
  keep(dst);
  host_reads_ = true;
}

// Copies the first level and layer. `dst` must have been created with copy-destination use in mind
// for reading back, and its bytes are valid only after the submission has finished.
void Encoder::copy_texture_to_buffer(const std::shared_ptr<Texture>& src, const std::shared_ptr<Buffer>& dst,
                                     uint32_t bytes_per_row, uint32_t rows) {
  if (!cb_ || !src->valid() || !dst->valid()) return;
  const auto& desc = src->desc;
  uint32_t unit = desc.format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4;
  // Rows must be padded to a multiple of 256 bytes: an RGBA8 image 100 wide has 400 bytes per row
  // and needs 512.
  if (bytes_per_row % 256 || bytes_per_row < desc.width * unit || rows < desc.height ||
      uint64_t(bytes_per_row) * desc.height > dst->size) {
    report_error("texture copy does not fit its buffer");
    return;
  }
  VkImageMemoryBarrier to = transition(*src, src->rest, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  barrier({&to, 1});
  VkBufferImageCopy c{};
  // In texels again: 512 bytes per row at 4 bytes each are 128.
  c.bufferRowLength = bytes_per_row / unit;
  c.bufferImageHeight = rows;
  c.imageSubresource = {src->aspect, 0, 0, 1};
  c.imageExtent = {desc.width, desc.height, 1};
  d_->vk.vkCmdCopyImageToBuffer(cb_, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->buffer, 1, &c);
  host_reads_ = true;
  VkImageMemoryBarrier back = transition(*src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, src->rest);
  barrier({&back, 1});
  keep(src);
  keep(dst);
}

// The texture's `rest` is not updated. A caller who leaves it in another layout must change it
// back before a pass, copy or bind group uses it.
void Encoder::change_layout(const std::shared_ptr<Texture>& t, VkImageLayout from, VkImageLayout to) {
  if (!cb_ || submitted_ || !t || !t->valid()) return;
  VkImageMemoryBarrier b = transition(*t, from, to);
  barrier({&b, 1});
  keep(t);
}

// Sends the pending writes and then the encoders, in the order given, as one submission. Returns
// whether the queue accepted it. A command buffer that failed to end is left out, which shows in
// `failed_submits` and not necessarily in the result.
bool submit(const DevicePtr& dp, std::span<Encoder* const> encoders, const Sync& sync) {
  Device& d = *dp;
  // Declared before the lock guard and so destroyed after it: locals go in reverse order, and the
  // released objects' destructors take the lock.
  Released dropped;
  std::lock_guard g(d.lock);
  Device::Flight f;
  if (!d.spare_flights.empty()) {
    f = std::move(d.spare_flights.back());
    d.spare_flights.pop_back();
  }
  std::vector<VkCommandBuffer>& cbs = d.batch;
  cbs.clear();
  if (d.pending) {
    // Closes the batch so that its writes are visible to the encoders' command buffers, which come
    // later in the same submission.
    full_barrier(d.vk, d.pending->cb, {});
    VkResult r = d.vk.vkEndCommandBuffer(d.pending->cb);
    if (r == VK_SUCCESS)
      cbs.push_back(d.pending->cb);
    else {
      fail_call("vkEndCommandBuffer (queue writes)", r);
      ++d.failed_submits;
      d.submit_failure = fmt::format("{}: {}", "vkEndCommandBuffer (queue writes)", result_name(r));
    }
    // Recorded even if ending failed, so the pool, staging and references are still released
    // through the flight.
    f.recorders.push_back({d.pending->pool, d.pending->cb});
    for (auto& k : d.pending->keep) f.keep.push_back(std::move(k));
    f.staging = std::move(d.pending->staging);
    d.pending.reset();
  }
  for (Encoder* e : encoders) {
    if (e->submitted_ || !e->cb_) continue;
    e->submitted_ = true;
    // Make the results visible to the host as well (readbacks). Passes write images only,
    // which the host never maps: a frame of draws needs no such barrier.
    if (e->host_reads_) {
      VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      d.vk.vkCmdPipelineBarrier(e->cb_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0,
                                nullptr, 0, nullptr);
    }
    VkResult r = d.vk.vkEndCommandBuffer(e->cb_);
    if (r == VK_SUCCESS)
      cbs.push_back(e->cb_);
    else {
      fail_call("vkEndCommandBuffer", r);
      ++d.failed_submits;
      d.submit_failure = fmt::format("{}: {}", "vkEndCommandBuffer", result_name(r));
    }
    f.recorders.push_back({e->pool_, e->cb_, e->named_});
    // Swapping moves the whole list at no cost and leaves the encoder the flight's empty one,
    // whose capacity then goes to `spare_keeps` for a later encoder.
    if (f.keep.empty()) {
      f.keep.swap(e->keep_);
    } else {
      for (auto& k : e->keep_) f.keep.push_back(std::move(k));
      e->keep_.clear();
    }
    if (e->keep_.capacity() && d.spare_keeps.size() < SPARE_LISTS) d.spare_keeps.push_back(std::move(e->keep_));
  }
  // Nothing to send, so no fence is used and the semaphores in `sync` are neither waited on nor
  // signalled.
  if (f.recorders.empty()) {
    if (d.spare_flights.size() < SPARE_LISTS) d.spare_flights.push_back(std::move(f));
    return false;
  }
  VkResult r = VK_SUCCESS;
  if (!d.spare_fences.empty()) {
    f.fence = d.spare_fences.back();
    d.spare_fences.pop_back();
  } else {
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    r = d.vk.vkCreateFence(d.device, &fi, nullptr, &f.fence);
  }
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = uint32_t(cbs.size());
  si.pCommandBuffers = cbs.data();
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  if (sync.wait) {
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &sync.wait;
    si.pWaitDstStageMask = &wait_stage;
  }
  if (sync.signal) {
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &sync.signal;
  }
  if (r == VK_SUCCESS) r = d.vk.vkQueueSubmit(d.queue, 1, &si, f.fence);
  const bool queued = r == VK_SUCCESS;
  if (r != VK_SUCCESS) {
    fail_call("vkQueueSubmit", r);
    ++d.failed_submits;
    d.submit_failure = fmt::format("{}: {}", f.fence ? "vkQueueSubmit" : "vkCreateFence", result_name(r));
    // Nothing runs: wait for what is in flight, then release this batch at once.
    d.vk.vkDeviceWaitIdle(d.device);
    if (f.fence) d.vk.vkDestroyFence(d.device, f.fence, nullptr);
    // A fence that is signalled from the start lets the refused batch pass through the ordinary
    // path: the reap at the end finds it finished and releases it.
    VkFenceCreateInfo signalled{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
    if (d.vk.vkCreateFence(d.device, &signalled, nullptr, &f.fence) != VK_SUCCESS) f.fence = VK_NULL_HANDLE;
  }
  d.flights.push_back(std::move(f));
  if (!d.flights.back().fence) {
    // Without even a fence, release after a full wait.
    d.vk.vkDeviceWaitIdle(d.device);
    auto& last = d.flights.back();
    for (const auto& rec : last.recorders) d.vk.vkDestroyCommandPool(d.device, rec.pool, nullptr);
    for (auto& s : last.staging) d.spare.push_back(s), d.spare_bytes += s.size;
    // Released after the lock: their destructors hand memory back under it.
    for (auto& k : last.keep) dropped.list().push_back(std::move(k));
    d.flights.pop_back();
  }
  // Each submit also collects what has finished, so resources return without a separate call.
  // Flights still running are left for a later one.
  reap(d, false, dropped.list());
  return queued;
}

// Submits what is pending and blocks until the flights are done; afterwards readbacks hold their
// results. Throws if the wait fails or exceeds WAIT_NS, in which case nothing is reaped here.
void wait_idle(const DevicePtr& dp) {
  Device& d = *dp;
  // Has to come before the lock below, because submit takes it itself.
  submit(dp, std::span<Encoder* const>{});  // the pending writes, if any
  Released dropped;
  std::lock_guard g(d.lock);
  std::vector<VkFence>& fences = d.waiting;
  fences.clear();
  // The lock is held through the wait, so no other thread can reap a flight and reset or destroy a
  // fence that is being waited on. Those threads stall meanwhile if they need the device.
  for (auto& f : d.flights) fences.push_back(f.fence);
  if (!fences.empty()) {
    VkResult r = d.vk.vkWaitForFences(d.device, uint32_t(fences.size()), fences.data(), VK_TRUE, WAIT_NS);
    if (r != VK_SUCCESS) throw tesk::Error(result_name(r)).context("wait for the GPU");
  }
  reap(d, false, dropped.list());
}

// Gives the mark for refused_since: read it before a piece of work, then pass it on afterwards.
uint64_t refused_submits(const DevicePtr& dp) {
  std::lock_guard g(dp->lock);
  return dp->failed_submits;
}

// With a mark of 3 and a count of 4 by now, the text of the latest failure is returned. Only the
// last one is stored, so earlier ones show just in the count.
std::optional<std::string> refused_since(const DevicePtr& dp, uint64_t mark) {
  std::lock_guard g(dp->lock);
  if (dp->failed_submits == mark) return std::nullopt;
  return dp->submit_failure;
}

// Call only after the GPU has finished writing, for instance after wait_idle; nothing here waits.
// The span points into the buffer's own mapping and is good only as long as the buffer lives.
std::span<const uint8_t> mapped_bytes(const std::shared_ptr<Buffer>& b) {
  if (!b->valid()) throw tesk::Error("the buffer is invalid").context("map the readback");
  if (!b->mapped) throw tesk::Error("the buffer is not host visible").context("map the readback");
  // Memory that is not coherent may leave the CPU looking at stale cache lines, so they are
  // invalidated before each read.
  if (!b->coherent) {
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = b->memory;
    range.size = VK_WHOLE_SIZE;
    VkResult r = b->d->vk.vkInvalidateMappedMemoryRanges(b->d->device, 1, &range);
    if (r != VK_SUCCESS) throw tesk::Error(result_name(r)).context("read the readback");
  }
  return {static_cast<const uint8_t*>(b->mapped), size_t(b->size)};
}

}  // namespace tesk_render::gpu
