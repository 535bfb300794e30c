// libusb over usbfs: the production backend.
#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "platform/usbpipe/usbpipe.h"

namespace usbpipe {
namespace {

using Context = std::shared_ptr<libusb_context>;

// An interface with the endpoint addresses of its pipes.
struct InterfaceLayout {
  InterfaceInfo info;
  // The full endpoint address including its direction bit, as libusb_bulk_transfer takes it; empty
  // when the interface has no bulk endpoint in that direction.
  std::optional<uint8_t> bulk_out;
  std::optional<uint8_t> bulk_in;
};

// libusb takes a timeout of 0 as no limit at all, so zero and negative times become 1 ms. Times
// beyond the range of unsigned are cut to UINT_MAX instead of wrapping to a short wait.
unsigned TimeoutMs(std::chrono::milliseconds timeout) {
  return static_cast<unsigned>(std::clamp<int64_t>(timeout.count(), 1, UINT_MAX));
}

// Names only the codes that callers can tell apart; a stalled endpoint or an overflow, for
// instance, ends as kIoError, and the detail stays in the error text.
Result ResultOf(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_SUCCESS:
      return Result::kOk;
    case LIBUSB_ERROR_TIMEOUT:
      return Result::kTimeout;
    case LIBUSB_ERROR_NO_DEVICE:
      return Result::kDeviceGone;
    default:
      return Result::kIoError;
  }
}

std::string PathOf(libusb_device* device) {
  // Bus number and address are single bytes, so three digits each are enough and the longest path
  // fits exactly. Bus 1, address 4 gives "/dev/bus/usb/001/004".
  char path[sizeof "/dev/bus/usb/255/255"];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                libusb_get_device_address(device));
  return path;
}

InterfaceLayout LayoutOf(const libusb_interface_descriptor& descriptor) {
  InterfaceLayout layout;
  layout.info.number = descriptor.bInterfaceNumber;
  layout.info.interface_class = descriptor.bInterfaceClass;
  for (int i = 0; i < descriptor.bNumEndpoints; ++i) {
    const libusb_endpoint_descriptor& endpoint = descriptor.endpoint[i];
    // The low two bits of bmAttributes hold the transfer type; the other bits are masked off
    // because they carry further details that must not affect the comparison.
    if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK) {
      continue;
    }
    // The top bit of the address gives the direction: 0x81 is an IN endpoint, 0x02 an OUT
    // endpoint.
    const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    std::optional<uint8_t>& pipe = in ? layout.bulk_in : layout.bulk_out;
    // The first bulk endpoint in each direction wins; later ones are ignored.
    if (!pipe) pipe = endpoint.bEndpointAddress;
  }
  layout.info.has_bulk_out = layout.bulk_out.has_value();
  layout.info.has_bulk_in = layout.bulk_in.has_value();
  return layout;
}

// The interfaces of the active configuration, as their first alternate setting describes them;
// none for a device that is not configured.
std::vector<InterfaceLayout> LayoutsOf(libusb_device* device) {
  std::vector<InterfaceLayout> layouts;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return layouts;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    // LayoutOf copies what it needs, so the layouts stay valid after the descriptor is freed
    // below.
    if (interface.num_altsetting > 0) layouts.push_back(LayoutOf(interface.altsetting[0]));
  }
  libusb_free_config_descriptor(config);
  return layouts;
}

// The context's device list, freed with it.
class DeviceList {
 public:
  explicit DeviceList(libusb_context* context) {
    // The count is negative on failure. The list pointer then stays null and the span empty, so
    // loops over devices() simply do nothing.
    const ssize_t count = libusb_get_device_list(context, &list_);
    if (count > 0) devices_ = std::span(list_, static_cast<size_t>(count));
  }
  ~DeviceList() {
    // The 1 also drops the list's reference to each device, so a device pointer must not be used
    // after the list is gone unless something else holds a reference. An opened handle holds its
    // own.
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  std::span<libusb_device*> devices() const { return devices_; }

 private:
  libusb_device** list_ = nullptr;
  std::span<libusb_device*> devices_;
};

// libusb takes a mutable buffer for transfers in either direction; it does not write to the
// buffer of an OUT transfer, so the const data of announcements and writes is passed as is.
class LibusbDevice : public Device {
 public:
  // Takes over a handle that is already open and has the interface claimed; the destructor undoes
  // both.
  LibusbDevice(Context context, libusb_device_handle* handle, InterfaceLayout layout)
      : context_(std::move(context)), handle_(handle), layout_(layout) {}
  ~LibusbDevice() override {
    // The release needs an open handle, so it comes before the close. The shared context is let go
    // after this body has run, so libusb_exit cannot come before the close.
    libusb_release_interface(handle_, layout_.info.number);
    libusb_close(handle_);
  }
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  Result Announce(const Announcement& announcement, std::chrono::milliseconds timeout) override {
    // The request carries the value 0 and the interface number as its index. The return value is
    // the number of bytes sent, or a negative libusb error.
    const int sent = libusb_control_transfer(
        handle_, kAnnouncementRequestType, kAnnouncementRequest, 0, layout_.info.number,
        const_cast<uint8_t*>(announcement.data()), kAnnouncementSize, TimeoutMs(timeout));
    if (sent < 0) return Fail(ResultOf(sent), "announcement: " + Text(sent));
    // A short control transfer is not an error to libusb, so the count is checked here; an
    // announcement counts only when the device took all of it.
    if (static_cast<size_t>(sent) != kAnnouncementSize) {
      return Fail(Result::kIoError, "announcement: the device took " + std::to_string(sent) +
                                        " of " + std::to_string(kAnnouncementSize) + " bytes");
    }
    return Result::kOk;
  }

  Transfer Write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) override {
    return Bulk(layout_.bulk_out, const_cast<uint8_t*>(data.data()), data.size(), timeout,
                "bulk OUT");
  }

  Transfer Read(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    return Bulk(layout_.bulk_in, buffer.data(), buffer.size(), timeout, "bulk IN");
  }

  std::string LastError() const override { return last_error_; }

 private:
  static std::string Text(int libusb_error) { return libusb_strerror(libusb_error); }

  Result Fail(Result result, std::string what) {
    last_error_ = std::move(what);
    return result;
  }

  // Shared by both directions: the endpoint address alone decides which way the data moves. Each
  // failure goes through Fail, so LastError names the pipe and the cause.
  Transfer Bulk(std::optional<uint8_t> endpoint, uint8_t* data, size_t size,
                std::chrono::milliseconds timeout, const std::string& pipe) {
    if (!endpoint) return {Fail(Result::kNoPipe, pipe + ": the interface has no such pipe"), 0};
    // libusb takes the length as an int, and a larger size would change its value in the cast
    // below.
    if (size > INT_MAX) return {Fail(Result::kIoError, pipe + ": transfer too long"), 0};
    int moved = 0;
    const int status = libusb_bulk_transfer(handle_, *endpoint, data, static_cast<int>(size),
                                            &moved, TimeoutMs(timeout));
    const size_t length = static_cast<size_t>(std::max(moved, 0));
    if (status != LIBUSB_SUCCESS) {
      // Bytes can have moved before a timeout or an error, so the length is passed on with the
      // failure as well.
      return {Fail(ResultOf(status), pipe + ": " + Text(status)), length};
    }
    return {Result::kOk, length};
  }

  Context context_;  // outlives the handle
  libusb_device_handle* handle_;
  InterfaceLayout layout_;
  std::string last_error_;
};

class LibusbBackend : public Backend {
 public:
  // A null context stands for a failed libusb_init. The backend still exists, but it lists nothing
  // and answers each Open with init_error.
  LibusbBackend(Context context, std::string init_error)
      : context_(std::move(context)), init_error_(std::move(init_error)) {}

  std::vector<DeviceInfo> Enumerate() override {
    std::vector<DeviceInfo> devices;
    if (context_ == nullptr) return devices;
    DeviceList list(context_.get());
    for (libusb_device* device : list.devices()) {
      libusb_device_descriptor descriptor{};
      // A device whose descriptor cannot be read is left out. One without an active configuration
      // is still listed, with no interfaces.
      if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) continue;
      DeviceInfo info{PathOf(device), descriptor.idVendor, descriptor.idProduct, {}};
      for (const InterfaceLayout& layout : LayoutsOf(device)) {
        info.interfaces.push_back(layout.info);
      }
      devices.push_back(std::move(info));
    }
    return devices;
  }

  Opened Open(const std::string& path, uint8_t interface_number) override {
    if (context_ == nullptr) return {nullptr, Result::kOpenFailed, init_error_};
    DeviceList list(context_.get());
    for (libusb_device* device : list.devices()) {
      // Paths are not stored; they are rebuilt from the current list and compared. The device is
      // opened while `list` is alive, as its pointer depends on the list's reference.
      if (PathOf(device) == path) return OpenInterface(device, interface_number);
    }
    return {nullptr, Result::kNotFound, "the device is not present"};
  }

 private:
  Opened OpenInterface(libusb_device* device, uint8_t interface_number) {
    const std::vector<InterfaceLayout> layouts = LayoutsOf(device);
    const auto layout = std::find_if(layouts.begin(), layouts.end(), [&](const auto& candidate) {
      return candidate.info.number == interface_number;
    });
    const std::string interface_name = "interface " + std::to_string(interface_number);
    if (layout == layouts.end()) {
      return {nullptr, Result::kOpenFailed, "the device has no " + interface_name};
    }
    libusb_device_handle* handle = nullptr;
    int status = libusb_open(device, &handle);
    if (status != LIBUSB_SUCCESS) return {nullptr, Result::kOpenFailed, libusb_strerror(status)};
    status = libusb_claim_interface(handle, interface_number);
    if (status != LIBUSB_SUCCESS) {
      // No LibusbDevice owns the handle yet, so a failed claim has to close it here.
      libusb_close(handle);
      return {nullptr, Result::kOpenFailed,
              "claim " + interface_name + ": " + libusb_strerror(status)};
    }
    // The device gets its own share of the context, so it may outlive the backend that opened it.
    return {std::make_unique<LibusbDevice>(context_, handle, *layout), Result::kOk, ""};
  }

  Context context_;
  std::string init_error_;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend() {
  libusb_context* context = nullptr;
  const int status = libusb_init(&context);
  if (status != LIBUSB_SUCCESS) {
    return std::make_unique<LibusbBackend>(nullptr,
                                           std::string("libusb: ") + libusb_strerror(status));
  }
  // libusb_exit is the deleter and runs when the last holder, backend or device, lets go.
  return std::make_unique<LibusbBackend>(Context(context, libusb_exit), "");
}

std::unique_ptr<Backend> MakeSystemBackend() { return MakeLibusbBackend(); }

}  // namespace usbpipe
