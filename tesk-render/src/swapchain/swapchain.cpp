/*
 * Shows frames in a window through a Vulkan swapchain. open builds the instance, surface, device
 * and queue, then the slots and the first images. Each frame then runs acquire, drawing on the
 * same encoder, and present, all sharing the handles in State. acquire waits for the current
 * slot's fence and takes an image; present submits the work between two semaphores, queues the
 * image, arms the fence again and moves to the next slot. Many failures only set stale or
 * fresh_slots, and State::make rebuilds what they mark on a later acquire, once the device is
 * idle.
 */
#include "swapchain/swapchain.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/error.h"
#include "gpu/vk.h"

namespace tesk_render::swapchain {

using namespace gpu;

namespace {

constexpr uint32_t SLOTS = 2;                      // frames in flight
// Five seconds. The wait is bounded so that a hung GPU costs a skipped frame instead of blocking
// the caller for good.
constexpr uint64_t FENCE_NS = 5ull * 1000 * 1000 * 1000;
constexpr uint64_t ACQUIRE_NS = 1000ull * 1000 * 1000;

// The semaphore belongs to the image and not to the slot, because no fence tells when a
// presentation has finished waiting on it. It is free again once the same image is acquired anew
// or the device is idle.
struct Image {
  std::shared_ptr<Texture> texture;
  std::shared_ptr<View> view;
  VkSemaphore rendered = VK_NULL_HANDLE;  // the image's pass has ended: present it
};

// The semaphore belongs to the slot because vkAcquireNextImageKHR needs one before it tells which
// image it gives.
struct Slot {
  VkSemaphore acquired = VK_NULL_HANDLE;  // the image may be drawn into
  VkFence done = VK_NULL_HANDLE;          // the slot's last frame has ended on the queue
};

}  // namespace

struct Swapchain::State {
  Instance in;
  PFN_vkDestroySurfaceKHR vkDestroySurfaceKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceSupportKHR vkGetPhysicalDeviceSurfaceSupportKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR vkGetPhysicalDeviceSurfaceCapabilitiesKHR = nullptr;
  PFN_vkGetPhysicalDeviceSurfaceFormatsKHR vkGetPhysicalDeviceSurfaceFormatsKHR = nullptr;
  PFN_vkCreateSwapchainKHR vkCreateSwapchainKHR = nullptr;
  PFN_vkDestroySwapchainKHR vkDestroySwapchainKHR = nullptr;
  PFN_vkGetSwapchainImagesKHR vkGetSwapchainImagesKHR = nullptr;
  PFN_vkAcquireNextImageKHR vkAcquireNextImageKHR = nullptr;
  PFN_vkQueuePresentKHR vkQueuePresentKHR = nullptr;
  PFN_vkCreateSemaphore vkCreateSemaphore = nullptr;
  PFN_vkDestroySemaphore vkDestroySemaphore = nullptr;
  PFN_vkResetFences vkResetFences = nullptr;
  Fns dv;  // device functions

  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  // Chosen once in open and reused by each make, so pipelines built for it still fit after a
  // resize.
  VkSurfaceFormatKHR format{};
  // acquire compares the window's size with this and not with extent: the surface may dictate
  // another extent, and that comparison would then rebuild the swapchain at each frame.
  std::array<uint32_t, 2> asked{};   // the drawable size the swapchain was made for
  std::array<uint32_t, 2> extent{};  // what it was made at
  std::vector<Image> images;
  std::array<Slot, SLOTS> slots{};
  // Moves on only in present, so a frame given up in acquire leaves the same slot for the next
  // try.
  uint32_t slot = 0;
  bool stale = true;         // make it again before the next image
  bool fresh_slots = false;  // a semaphore may be left signalled: make the slots again
  uint64_t generation = 0;

  void idle(Device& d);
  void make_slots();
  void drop_slots();
  void drop_images();
  bool make(Gpu& gpu, std::array<uint32_t, 2> pixels);
};

namespace {

// The field's own type picks the cast. A function that is not found ends up null, which open
// checks for before going on.
template <class F>
void load(F& f, PFN_vkVoidFunction p) {
  f = reinterpret_cast<F>(p);
}

// Asks for the count, then for the list. A failed query counts as the extension not being offered,
// so the adapter is passed over and the search goes on.
bool device_offers(const Fns& vk, VkPhysicalDevice p, const char* name) {
  uint32_t n = 0;
  if (vk.vkEnumerateDeviceExtensionProperties(p, nullptr, &n, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> exts(n);
  if (vk.vkEnumerateDeviceExtensionProperties(p, nullptr, &n, exts.data()) != VK_SUCCESS) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (std::string_view(exts[i].extensionName) == name) return true;
  return false;
}

}  // namespace

// The whole queue, presentations included (fences only tell of submissions): the
// semaphores a presentation waits for are free only after this.
void Swapchain::State::idle(Device& d) {
  // Vulkan allows no other thread to use the device's queues during this wait, hence the lock.
  std::lock_guard g(d.lock);
  dv.vkDeviceWaitIdle(device);
}

// The fences start signalled, so the first wait in acquire returns at once although no frame was
// submitted. When one object fails, those already made stay in slots, where drop_slots finds them.
void Swapchain::State::make_slots() {
  for (auto& s : slots) {
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
    if (vkCreateSemaphore(device, &si, nullptr, &s.acquired) != VK_SUCCESS ||
        dv.vkCreateFence(device, &fi, nullptr, &s.done) != VK_SUCCESS)
      throw tesk::Error("the frame's semaphores could not be made");
  }
}

void Swapchain::State::drop_slots() {
  for (auto& s : slots) {
    // A fence must not be destroyed while a submission still uses it.
    if (s.done) dv.vkWaitForFences(device, 1, &s.done, VK_TRUE, FENCE_NS);
    if (s.done) dv.vkDestroyFence(device, s.done, nullptr);
    if (s.acquired) vkDestroySemaphore(device, s.acquired, nullptr);
    // Cleared handles make a second call harmless and let acquire see that the slot is empty.
    s = {};
  }
}

// The queue must be idle by now, since a presentation may still wait on these semaphores. The
// views and textures are let go here, before the swapchain that owns the images behind them.
void Swapchain::State::drop_images() {
  for (auto& im : images)
    if (im.rendered) vkDestroySemaphore(device, im.rendered, nullptr);
  images.clear();
}

// Returns false with the old swapchain and images untouched when the window has no size, the
// capabilities cannot be read or the wait fails. When creation itself fails the swapchain is left
// null, which makes the next acquire try again.
bool Swapchain::State::make(Gpu& gpu, std::array<uint32_t, 2> pixels) {
  asked = pixels;
  VkSurfaceCapabilitiesKHR caps;
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps);
  if (r != VK_SUCCESS) {
    report_error(fmt::format("vkGetPhysicalDeviceSurfaceCapabilitiesKHR: {}", result_name(r)));
    return false;
  }
  // A width of UINT32_MAX means that the surface takes its size from the swapchain; otherwise the
  // surface's own size is binding and the asked one is ignored. With limits of 1 to 4096, 5000 x
  // 600 becomes 4096 x 600.
  VkExtent2D ex = caps.currentExtent;
  if (ex.width == UINT32_MAX)
    ex = {std::clamp(pixels[0], caps.minImageExtent.width, caps.maxImageExtent.width),
          std::clamp(pixels[1], caps.minImageExtent.height, caps.maxImageExtent.height)};
  if (ex.width == 0 || ex.height == 0) return false;  // minimised: nothing to draw into

  // Everything drawn into the old images has ended before they go.
  try {
    wait_idle(gpu.device);
  } catch (const std::exception& e) {
    report_error(e.what());
    return false;
  }
  idle(*gpu.device);
  drop_images();
  // Semaphores may be destroyed only while nothing uses them, so acquire and present just set the
  // flag and leave the work to this idle point.
  if (fresh_slots) {
    drop_slots();
    make_slots();
    fresh_slots = false;
  }

  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = surface;
  // One more than the minimum, so that acquire need not wait for the presentation engine to let go
  // of an image. A maximum of 0 means no limit: minimum 2 gives 3 images, or 2 if the maximum is
  // 2.
  ci.minImageCount = caps.minImageCount + 1;
  if (caps.maxImageCount && ci.minImageCount > caps.maxImageCount) ci.minImageCount = caps.maxImageCount;
  ci.imageFormat = format.format;
  ci.imageColorSpace = format.colorSpace;
  ci.imageExtent = ex;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  // Without opaque support, takes the lowest mode bit the surface does support, as creation needs
  // a supported one.
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
    for (uint32_t b = 1; b; b <<= 1)
      if (caps.supportedCompositeAlpha & b) {
        ci.compositeAlpha = VkCompositeAlphaFlagBitsKHR(b);
        break;
      }
  ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;  // always offered; paced by the display
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = swapchain;
  VkSwapchainKHR made = VK_NULL_HANDLE;
  r = vkCreateSwapchainKHR(device, &ci, nullptr, &made);
  // The old swapchain is retired by the call above even when creation fails, so it goes on both
  // paths.
  if (swapchain) vkDestroySwapchainKHR(device, swapchain, nullptr);
  swapchain = VK_NULL_HANDLE;
  if (r != VK_SUCCESS) {
    report_error(fmt::format("vkCreateSwapchainKHR: {}", result_name(r)));
    return false;
  }
  swapchain = made;
  // The driver may make more images than asked for, so its own count sizes the list.
  uint32_t n = 0;
  vkGetSwapchainImagesKHR(device, swapchain, &n, nullptr);
  std::vector<VkImage> raw(n);
  vkGetSwapchainImagesKHR(device, swapchain, &n, raw.data());
  for (uint32_t i = 0; i < n; ++i) {
    Image im;
    im.texture = borrow_image(gpu.device, raw[i], ex.width, ex.height, format.format);
    im.view = create_view(im.texture, VK_IMAGE_VIEW_TYPE_2D);
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (vkCreateSemaphore(device, &si, nullptr, &im.rendered) != VK_SUCCESS) im.rendered = VK_NULL_HANDLE;
    // Pushed even without a semaphore or a valid view, so that positions here match the indices
    // Vulkan hands out; acquire and present check for both.
    images.push_back(std::move(im));
  }
  extent = {ex.width, ex.height};
  stale = false;
  ++generation;
  return true;
}

Swapchain::Swapchain() : s_(std::make_unique<State>()) {}

// Everything made so far hangs on sc, so a throw at any step runs the destructor, which releases
// just the handles that are set.
std::unique_ptr<Swapchain> Swapchain::open(const WindowSystem& ws, std::array<uint32_t, 2> pixels) {
  std::unique_ptr<Swapchain> sc(new Swapchain());
  State& s = *sc->s_;
  if (ws.instance_extensions.empty() || !ws.make_surface)
    throw tesk::Error("the window system cannot present through Vulkan");
  std::vector<const char*> exts;
  for (const auto& e : ws.instance_extensions) exts.push_back(e.c_str());
  open_instance(s.in, exts);
  const Fns& vk = s.in.vk;
  auto inst = [&](const char* name) { return vk.vkGetInstanceProcAddr(s.in.instance, name); };
  load(s.vkDestroySurfaceKHR, inst("vkDestroySurfaceKHR"));
  load(s.vkGetPhysicalDeviceSurfaceSupportKHR, inst("vkGetPhysicalDeviceSurfaceSupportKHR"));
  load(s.vkGetPhysicalDeviceSurfaceCapabilitiesKHR, inst("vkGetPhysicalDeviceSurfaceCapabilitiesKHR"));
  load(s.vkGetPhysicalDeviceSurfaceFormatsKHR, inst("vkGetPhysicalDeviceSurfaceFormatsKHR"));
  if (!s.vkDestroySurfaceKHR || !s.vkGetPhysicalDeviceSurfaceSupportKHR || !s.vkGetPhysicalDeviceSurfaceCapabilitiesKHR ||
      !s.vkGetPhysicalDeviceSurfaceFormatsKHR)
    throw tesk::Error("the Vulkan instance has no surface functions");
  // The instance exists here: only now may the window system be asked for a surface.
  uint64_t surface = 0;
  if (int32_t r = ws.make_surface(s.in.instance, &surface); r != VK_SUCCESS || !surface)
    throw tesk::Error(fmt::format("the window's Vulkan surface could not be made: {}", result_name(VkResult(r))));
  s.surface = reinterpret_cast<VkSurfaceKHR>(surface);

  // The adapters that can present to this surface, through a queue that draws and computes.
  std::vector<VkPhysicalDevice> phys;
  // The three lists grow together, so the index that choose_adapter returns fits all of them.
  std::vector<uint32_t> families;
  std::vector<AdapterDesc> descs;
  for (VkPhysicalDevice p : physical_devices(s.in)) {
    if (!device_offers(vk, p, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) continue;
    // One family must both draw and present, which lets the images stay exclusive to a single
    // queue with no ownership transfers.
    const uint32_t f = queue_family(vk, p, [&](uint32_t family) {
      VkBool32 ok = VK_FALSE;
      return s.vkGetPhysicalDeviceSurfaceSupportKHR(p, family, s.surface, &ok) == VK_SUCCESS && ok;
    });
    if (f == UINT32_MAX) continue;
    phys.push_back(p);
    families.push_back(f);
    descs.push_back(describe(vk, p));
  }
  if (descs.empty()) throw tesk::Error("no GPU adapter presents to the window");
  const size_t i = choose_adapter(descs, adapter_env());
  const AdapterDesc& a = descs[i];
  if (auto why = refusal(a)) throw tesk::Error(*why).context("the GPU refused a device");
  s.physical = phys[i];

  uint32_t nf = 0;
  s.vkGetPhysicalDeviceSurfaceFormatsKHR(s.physical, s.surface, &nf, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(nf);
  s.vkGetPhysicalDeviceSurfaceFormatsKHR(s.physical, s.surface, &nf, formats.data());
  formats.resize(nf);
  bool found = false;
  // The order here decides, not the surface's: BGRA is taken even when the surface lists RGBA
  // first.
  for (VkFormat want : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
    for (const auto& f : formats)
      if (f.format == want && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
        s.format = f;
        found = true;
        break;
      }
    if (found) break;
  }
  if (!found) throw tesk::Error("the window offers no 8-bit UNORM format");

  const DeviceDescriptor desc = device_descriptor(a);
  const char* dev_exts[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  s.device = tesk::with_context("the GPU refused a device",
                                [&] { return create_device(vk, s.physical, desc, families[i], dev_exts); });
  s.dv.vkGetDeviceProcAddr = vk.vkGetDeviceProcAddr;
  load_device(s.dv, s.device);
  auto dev = [&](const char* name) { return vk.vkGetDeviceProcAddr(s.device, name); };
  load(s.vkCreateSwapchainKHR, dev("vkCreateSwapchainKHR"));
  load(s.vkDestroySwapchainKHR, dev("vkDestroySwapchainKHR"));
  load(s.vkGetSwapchainImagesKHR, dev("vkGetSwapchainImagesKHR"));
  load(s.vkAcquireNextImageKHR, dev("vkAcquireNextImageKHR"));
  load(s.vkQueuePresentKHR, dev("vkQueuePresentKHR"));
  load(s.vkCreateSemaphore, dev("vkCreateSemaphore"));
  load(s.vkDestroySemaphore, dev("vkDestroySemaphore"));
  load(s.vkResetFences, dev("vkResetFences"));
  if (!s.vkCreateSwapchainKHR || !s.vkDestroySwapchainKHR || !s.vkGetSwapchainImagesKHR || !s.vkAcquireNextImageKHR ||
      !s.vkQueuePresentKHR || !s.vkCreateSemaphore || !s.vkDestroySemaphore || !s.vkResetFences)
    throw tesk::Error("the Vulkan device has no swapchain functions");
  s.dv.vkGetDeviceQueue(s.device, families[i], 0, &s.queue);

  // Lends the handles to the GPU layer; the destructor below still destroys the device itself.
  External ext;
  ext.get_instance_proc_addr = reinterpret_cast<void*>(vk.vkGetInstanceProcAddr);
  ext.instance = s.in.instance;
  ext.physical_device = s.physical;
  ext.device = s.device;
  ext.queue = s.queue;
  ext.queue_family = families[i];
  ext.descriptor = desc;
  ext.debug_utils = s.in.debug;
  sc->gpu_ = Gpu::shared(ext, a.name);
  s.make_slots();
  // A window that opens at no size gets its swapchain at the first frame with one.
  if (pixels[0] && pixels[1] && !s.make(*sc->gpu_, pixels) && !s.swapchain)
    throw tesk::Error("the window's swapchain could not be made");
  return sc;
}

// Also runs on a half-opened object, hence the null checks. The waits come first, since images,
// semaphores and fences may still be in use on the queue.
Swapchain::~Swapchain() {
  State& s = *s_;
  if (gpu_) {
    try {
      wait_idle(gpu_->device);
    } catch (const std::exception& e) {
      report_error(e.what());
    }
    s.idle(*gpu_->device);
  }
  if (s.device) {
    s.drop_images();
    s.drop_slots();
    if (s.swapchain) s.vkDestroySwapchainKHR(s.device, s.swapchain, nullptr);
  }
  bool in_use = false;
  if (gpu_) {
    // The own reference must go before the test, or it would count as a user itself. Whatever
    // still keeps the core alive then belongs to somebody else.
    std::weak_ptr<Device> core = gpu_->device->self;
    gpu_.reset();
    in_use = !core.expired();
  }
  if (in_use) {
    // Destroying the device under live objects would be worse than leaving it open.
    report_error("the window's device is still in use as the window closes; it is left open");
    s.in.handed_over = true;
    return;
  }
  // Both go while the instance is still open, the surface after the swapchain that was made on it.
  if (s.device) s.dv.vkDestroyDevice(s.device, nullptr);
  if (s.surface) s.vkDestroySurfaceKHR(s.in.instance, s.surface, nullptr);
}

std::optional<Target> Swapchain::acquire(Encoder& enc, std::array<uint32_t, 2> pixels) {
  State& s = *s_;
  if (pixels[0] == 0 || pixels[1] == 0) return std::nullopt;
  if (s.stale || !s.swapchain || pixels != s.asked)
    if (!s.make(*gpu_, pixels)) return std::nullopt;
  Slot& slot = s.slots[s.slot];
  // present leaves a null fence when it cannot replace a broken one. Both flags make the next
  // acquire rebuild the slots through make.
  if (!slot.done || !slot.acquired) {
    s.stale = s.fresh_slots = true;
    return std::nullopt;
  }
  // Once this passes, the slot's last frame has used up its acquired semaphore, which may then be
  // signalled again. The fence is not reset here but in present, so a frame given up below leaves
  // it signalled and the next wait does not hang.
  if (s.dv.vkWaitForFences(s.device, 1, &slot.done, VK_TRUE, FENCE_NS) != VK_SUCCESS) {
    report_error("the window's last frame did not end");
    return std::nullopt;
  }
  uint32_t index = 0;
  VkResult r = VK_ERROR_OUT_OF_DATE_KHR;
  // r starts as out of date to let the first attempt run. The second attempt rebuilds the
  // swapchain first; if that one is out of date too, the frame is skipped.
  for (int attempt = 0; attempt < 2 && r == VK_ERROR_OUT_OF_DATE_KHR; ++attempt) {
    if (attempt && !s.make(*gpu_, pixels)) return std::nullopt;
    r = s.vkAcquireNextImageKHR(s.device, s.swapchain, ACQUIRE_NS, slot.acquired, VK_NULL_HANDLE, &index);
  }
  // The image was acquired and the semaphore will be signalled, so the frame must go on; dropping
  // it would leave that signal unused.
  if (r == VK_SUBOPTIMAL_KHR) {
    s.stale = true;  // drawn now, made again for the next frame
  } else if (r == VK_TIMEOUT || r == VK_NOT_READY) {
    // No image was taken and the semaphore is untouched, so the slot can be used again as it is.
    return std::nullopt;
  } else if (r != VK_SUCCESS) {
    if (r != VK_ERROR_OUT_OF_DATE_KHR) report_error(fmt::format("vkAcquireNextImageKHR: {}", result_name(r)));
    s.stale = true;
    return std::nullopt;
  }
  if (index >= s.images.size() || !s.images[index].view || !s.images[index].view->valid()) {
    // Acquired but never presented: its semaphore stays signalled, so the slots go too.
    s.stale = s.fresh_slots = true;
    return std::nullopt;
  }
  const Image& im = s.images[index];
  // UNDEFINED lets the driver discard the image's old pixels, so the frame has to clear or cover
  // the whole target.
  enc.change_layout(im.texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  return Target{im.view, s.extent, index, s.slot};
}

void Swapchain::present(Encoder& enc, const Target& t) {
  State& s = *s_;
  if (t.index >= s.images.size() || t.slot >= SLOTS) return;
  const Image& im = s.images[t.index];
  Slot& slot = s.slots[t.slot];
  enc.change_layout(im.texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  Encoder* one[] = {&enc};
  // The drawing waits for acquired and signals rendered, which the presentation below waits for in
  // turn.
  const bool queued = submit(gpu_->device, one, Sync{slot.acquired, im.rendered});
  // Moves on even when the submission failed; the reference slot still means the one this frame
  // used.
  s.slot = (s.slot + 1) % SLOTS;
  // A failed submission may leave acquired signalled, and without rendered the presentation has
  // nothing to wait for. The fence has not been reset yet, so dropping the slots does not stall on
  // it.
  if (!queued || !im.rendered) {
    s.stale = s.fresh_slots = true;
    return;
  }
  Device& d = *gpu_->device;
  VkResult r;
  {
    // Copies of the Gpu share this queue, and Vulkan wants its use by several threads serialised.
    std::lock_guard g(d.lock);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &im.rendered;
    pi.swapchainCount = 1;
    pi.pSwapchains = &s.swapchain;
    pi.pImageIndices = &t.index;
    r = s.vkQueuePresentKHR(s.queue, &pi);
    // Signalled once everything submitted so far has ended, the wait on `acquired` too.
    s.vkResetFences(s.device, 1, &slot.done);
    if (VkResult f = s.dv.vkQueueSubmit(s.queue, 0, nullptr, slot.done); f != VK_SUCCESS) {
      report_error(fmt::format("vkQueueSubmit (frame fence): {}", result_name(f)));
      // The fence is now reset with nothing left to signal it, and the next acquire on this slot
      // would run into its timeout. Idling stands in for the wait and a new signalled fence takes
      // its place. State::idle is not called because it would take d.lock, which is already held
      // here.
      s.dv.vkDeviceWaitIdle(s.device);
      s.dv.vkDestroyFence(s.device, slot.done, nullptr);
      VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
      if (s.dv.vkCreateFence(s.device, &fi, nullptr, &slot.done) != VK_SUCCESS) slot.done = VK_NULL_HANDLE;
    }
  }
  // Neither result is logged, as both just ask for a new swapchain, which the next acquire makes.
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) s.stale = true;
  else if (r != VK_SUCCESS) report_error(fmt::format("vkQueuePresentKHR: {}", result_name(r)));
}

uint32_t Swapchain::format() const { return uint32_t(s_->format.format); }
uint64_t Swapchain::generation() const { return s_->generation; }

}  // namespace tesk_render::swapchain
