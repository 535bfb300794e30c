/*
 * Emulates a USB device at the level of its usbfs node: it builds the sysfs record and descriptors
 * that libusb discovers, then answers the ioctls libusb sends. An accepted URB is either completed
 * at once, with a status, or parked until input or a discard arrives; completed URBs queue in
 * order until a reap hands them back. Tests switch faults on or queue input through setters, and
 * read copies of what was recorded. One mutex guards this state: the callback and the public
 * methods that touch it take the lock, and the private helpers rely on its being held.
 */
#include "platform/usbpipe/tests/usbfs_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

namespace usbpipe::emulated {
namespace {

constexpr size_t kSetupSize = 8;
constexpr uint8_t kMaxPacketSize = 64;
constexpr uint8_t kDirectionIn = 0x80;
// What a current kernel offers: one URB per bulk transfer, whatever its length, and a short
// packet ending it.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

void AppendLittleEndian16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// The device descriptor and its one configuration, as sysfs "descriptors" holds them.
Bytes DescriptorsOf(const DeviceDescription& device) {
  Bytes bytes = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, kMaxPacketSize};
  AppendLittleEndian16(bytes, device.vendor_id);
  AppendLittleEndian16(bytes, device.product_id);
  bytes.insert(bytes.end(), {0x00, 0x01, 0x00, 0x00, 0x00, 0x01});

  // Gathered apart because the configuration descriptor, which comes first, has to state the
  // length of everything under it.
  Bytes interfaces;
  for (const InterfaceDescription& interface : device.interfaces) {
    interfaces.insert(interfaces.end(), {9, 0x04, interface.number, 0x00,
                                         static_cast<uint8_t>(interface.endpoints.size()),
                                         interface.interface_class, 0x00, 0x00, 0x00});
    for (const EndpointDescription& endpoint : interface.endpoints) {
      const uint8_t interval = endpoint.transfer_type == kInterrupt ? 1 : 0;
      interfaces.insert(interfaces.end(), {7, 0x05, endpoint.address, endpoint.transfer_type,
                                           kMaxPacketSize, 0x00, interval});
    }
  }
  const size_t config_size = 9;
  bytes.insert(bytes.end(), {9, 0x02});
  // Total length of the configuration with its interfaces and endpoints. Two interfaces with one
  // and two endpoints give 9 + (9 + 7) + (9 + 14) = 48, stored as 30 00.
  AppendLittleEndian16(bytes, static_cast<uint16_t>(config_size + interfaces.size()));
  bytes.insert(bytes.end(), {static_cast<uint8_t>(device.interfaces.size()), 0x01, 0x00, 0x80, 50});
  bytes.insert(bytes.end(), interfaces.begin(), interfaces.end());
  return bytes;
}

std::string Hex(const Bytes& bytes) {
  std::string hex;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  return hex;
}

// The device in umockdev's text form: sysfs path, node, udev properties, attributes.
std::string UmockdevRecordOf(const DeviceDescription& device) {
  char record[1024];
  std::snprintf(record, sizeof record,
                "P: /devices/pci0000:00/0000:00:14.0/usb%u/%s\n"
                "N: bus/usb/%03u/%03u\n"
                "E: DEVNAME=/dev/bus/usb/%03u/%03u\n"
                "E: DEVTYPE=usb_device\n"
                "E: SUBSYSTEM=usb\n"
                "E: BUSNUM=%03u\n"
                "E: DEVNUM=%03u\n"
                "A: busnum=%u\n"
                "A: devnum=%u\n"
                "A: idVendor=%04x\n"
                "A: idProduct=%04x\n"
                "A: speed=12\n"
                "A: bConfigurationValue=1\n"
                "A: bNumConfigurations=1\n",
                device.bus, device.port.c_str(), device.bus, device.address, device.bus,
                device.address, device.bus, device.address, device.bus, device.address,
                device.vendor_id, device.product_id);
  return record + ("H: descriptors=" + Hex(DescriptorsOf(device)) + "\n");
}

[[noreturn]] void Throw(const std::string& what, GError* error) {
  const std::string message = what + ": " + error->message;
  g_error_free(error);
  throw std::runtime_error(message);
}

usbdevfs_urb* UrbOf(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

}  // namespace

UsbfsDevice::UsbfsDevice(UMockdevTestbed* testbed, DeviceDescription description)
    : testbed_(testbed), description_(std::move(description)) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, UmockdevRecordOf(description_).c_str(), &error)) {
    Throw("umockdev rejected the device", error);
  }
  handler_ = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
  // The handler keeps this address for its callback, so the object must stay where it is until the
  // signal is disconnected.
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  if (!umockdev_testbed_attach_ioctl(testbed_, node().c_str(), handler_, &error)) {
    // The destructor does not run when a constructor throws, so the handler's reference is dropped
    // here.
    g_object_unref(handler_);
    Throw("umockdev did not attach to " + node(), error);
  }
}

UsbfsDevice::~UsbfsDevice() {
  // Detached first, so that no new ioctl reaches the handler while it is being taken apart.
  umockdev_testbed_detach_ioctl(testbed_, node().c_str(), nullptr);
  g_signal_handlers_disconnect_by_data(handler_, this);
  g_object_unref(handler_);
  std::lock_guard lock(mutex_);  // an ioctl still being answered finishes first
  // A URB that was never reaped still holds its two references. It sits in one of these queues at
  // a time, so none is released twice.
  for (auto* urbs : {&pending_reads_, &pending_controls_, &completed_}) {
    for (const Urb& urb : *urbs) Release(urb);
  }
}

std::string UsbfsDevice::node() const {
  char node[sizeof "/dev/bus/usb/255/255"];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", description_.bus,
                description_.address);
  return node;
}

std::vector<ControlRequest> UsbfsDevice::control_requests() {
  std::lock_guard lock(mutex_);
  return control_requests_;
}

std::vector<BulkWrite> UsbfsDevice::bulk_writes() {
  std::lock_guard lock(mutex_);
  return bulk_writes_;
}

std::set<unsigned> UsbfsDevice::claimed_interfaces() {
  std::lock_guard lock(mutex_);
  return claimed_;
}

int UsbfsDevice::discarded_urbs() {
  std::lock_guard lock(mutex_);
  return discarded_;
}

void UsbfsDevice::QueueInput(Bytes transfer) {
  std::lock_guard lock(mutex_);
  input_.push_back(std::move(transfer));
  // A read that is already waiting takes the input now; otherwise the input stays queued for the
  // next one. An empty transfer completes a read with length 0.
  FeedPendingReads();
}

void UsbfsDevice::SetModel(ControlModel on_control, WriteModel on_write) {
  std::lock_guard lock(mutex_);
  control_model_ = std::move(on_control);
  write_model_ = std::move(on_write);
}

void UsbfsDevice::StallEndpoint(uint8_t endpoint) {
  std::lock_guard lock(mutex_);
  stalled_.insert(endpoint);
}

void UsbfsDevice::LeaveControlRequestsPending() {
  std::lock_guard lock(mutex_);
  controls_pending_ = true;
}

void UsbfsDevice::RefuseClaims(int error_number) {
  std::lock_guard lock(mutex_);
  claim_error_ = error_number;
}

void UsbfsDevice::Unplug() {
  std::lock_guard lock(mutex_);
  unplugged_ = true;
}

gboolean UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* device = static_cast<UsbfsDevice*>(self);
  // Held for the whole answer, models included. The mutex is not recursive, so a model that called
  // a locking method of this device would deadlock.
  std::lock_guard lock(device->mutex_);
  int error_number = 0;
  const int result = device->Answer(client, &error_number);
  umockdev_ioctl_client_complete(client, result, result < 0 ? error_number : 0);
  return TRUE;
}

int UsbfsDevice::Answer(UMockdevIoctlClient* client, int* error_number) {
  UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
  if (unplugged_) {
    *error_number = ENODEV;
    return -1;
  }
  switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* capabilities =
          umockdev_ioctl_data_resolve(argument, 0, sizeof(uint32_t), nullptr);
      *reinterpret_cast<uint32_t*>(capabilities->data) = kCapabilities;
      g_object_unref(capabilities);
      return 0;
    }
    case USBDEVFS_CLAIMINTERFACE:
      return Claim(argument, true, error_number);
    case USBDEVFS_RELEASEINTERFACE:
      return Claim(argument, false, error_number);
    case USBDEVFS_SUBMITURB:
      return Submit(argument, error_number);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      return Reap(argument, error_number);
    case USBDEVFS_DISCARDURB:
      return Discard(argument, error_number);
    default:
      *error_number = ENOTTY;
      return -1;
  }
}

int UsbfsDevice::Claim(UMockdevIoctlData* argument, bool claim, int* error_number) {
  UMockdevIoctlData* number = umockdev_ioctl_data_resolve(argument, 0, sizeof(unsigned), nullptr);
  const unsigned interface = *reinterpret_cast<unsigned*>(number->data);
  g_object_unref(number);
  // claim_error_ is 0 unless a test set it, so claims normally pass. Releasing an interface that
  // was not claimed gives EINVAL.
  const int refusal = claim ? claim_error_ : (claimed_.count(interface) == 0 ? EINVAL : 0);
  if (refusal != 0) {
    *error_number = refusal;
    return -1;
  }
  if (claim) {
    claimed_.insert(interface);
  } else {
    claimed_.erase(interface);
  }
  return 0;
}

int UsbfsDevice::Submit(UMockdevIoctlData* argument, int* error_number) {
  Urb urb;
  // Resolving fetches a local copy of the client's memory, first the URB and then the buffer it
  // points to; umockdev writes changes back to the client when an ioctl completes.
  urb.urb = umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
  const usbdevfs_urb& request = *UrbOf(urb.urb);
  urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                           static_cast<size_t>(request.buffer_length), nullptr);
  if (urb.buffer == nullptr) {
    Release(urb);
    *error_number = EINVAL;
    return -1;
  }
  const Bytes data(urb.buffer->data, urb.buffer->data + request.buffer_length);
  if (stalled_.count(request.endpoint) > 0) {
    // The submission itself succeeds; the stall shows as the status of the reaped URB, and nothing
    // is recorded.
    Complete(urb, -EPIPE, 0);
  } else if (request.type == USBDEVFS_URB_TYPE_CONTROL && data.size() >= kSetupSize) {
    ControlRequest& control = control_requests_.emplace_back();
    std::copy_n(data.begin(), kSetupSize, control.setup.begin());
    control.data.assign(data.begin() + kSetupSize, data.end());
    if (controls_pending_) {
      // The request has been recorded but is not given to the model; the URB waits here until the
      // host discards it.
      pending_controls_.push_back(urb);
    } else {
      // The setup packet does not count towards the transferred length: an 82-byte buffer with a
      // 74-byte payload reports 74.
      Complete(urb, 0, static_cast<int>(control.data.size()));
      // Comes after Complete, so the host reaps this request before any read that the model's
      // answer fulfils.
      if (control_model_) Apply(control_model_(control));
    }
  } else if (request.type == USBDEVFS_URB_TYPE_BULK && (request.endpoint & kDirectionIn) != 0) {
    pending_reads_.push_back(urb);
    FeedPendingReads();
  } else if (request.type == USBDEVFS_URB_TYPE_BULK) {
    bulk_writes_.push_back({request.endpoint, data});
    Complete(urb, 0, request.buffer_length);
    if (write_model_) Apply(write_model_(bulk_writes_.back()));
  } else {
    // Other transfer types end up here, as does a control URB too short for its setup packet. No
    // queue has taken the URB, so its references are dropped at once.
    Release(urb);
    *error_number = EINVAL;
    return -1;
  }
  return 0;
}

int UsbfsDevice::Reap(UMockdevIoctlData* argument, int* error_number) {
  if (completed_.empty()) {
    *error_number = EAGAIN;
    return -1;
  }
  const Urb urb = completed_.front();
  completed_.pop_front();
  // The host learns which URB completed through the pointer the ioctl fills in.
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
  umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
  g_object_unref(slot);
  Release(urb);
  return 0;
}

int UsbfsDevice::Discard(UMockdevIoctlData* argument, int* error_number) {
  // The argument is the URB's address in the client, so it is matched against client_addr and not
  // against the local copy.
  const gulong address = *reinterpret_cast<gulong*>(argument->data);
  for (auto* urbs : {&pending_reads_, &pending_controls_}) {
    const auto urb = std::find_if(urbs->begin(), urbs->end(), [&](const Urb& held) {
      return held.urb->client_addr == address;
    });
    if (urb == urbs->end()) continue;
    ++discarded_;
    // A discarded URB still has to be reaped, and -ENOENT is the status that marks it as
    // cancelled. Complete copies the handles to completed_, so erasing the entry afterwards
    // releases nothing.
    Complete(*urb, -ENOENT, 0);
    urbs->erase(urb);
    return 0;
  }
  *error_number = EINVAL;
  // Not pending: the URB has already completed or was never submitted, and a completed one can
  // still be reaped.
  return -1;
}

void UsbfsDevice::Complete(Urb urb, int status, int actual_length) {
  usbdevfs_urb* completed = UrbOf(urb.urb);
  completed->status = status;
  completed->actual_length = actual_length;
  // The references pass to completed_ without being counted again, so the caller must not keep the
  // URB in another queue.
  completed_.push_back(urb);
}

// A read ends with the device's transfer (a short packet) or when its buffer is full; what did
// not fit waits for the next read.
void UsbfsDevice::FeedPendingReads() {
  while (!pending_reads_.empty() && !input_.empty()) {
    const Urb urb = pending_reads_.front();
    pending_reads_.pop_front();
    Bytes& next = input_.front();
    // One read takes from one transfer and never joins two. With 1000 bytes queued and 512-byte
    // reads, the first gets 512, and the 488 left in front go to the second as a short read.
    const size_t length = std::min(next.size(), static_cast<size_t>(UrbOf(urb.urb)->buffer_length));
    std::copy_n(next.begin(), length, urb.buffer->data);
    next.erase(next.begin(), next.begin() + static_cast<ptrdiff_t>(length));
    if (next.empty()) input_.pop_front();
    Complete(urb, 0, static_cast<int>(length));
  }
}

void UsbfsDevice::Apply(ModelResponse response) {
  // Old input goes before the new is added, so discard_queued never drops the answer it comes
  // with.
  if (response.discard_queued) input_.clear();
  for (Bytes& transfer : response.transfers) input_.push_back(std::move(transfer));
  FeedPendingReads();
}

void UsbfsDevice::Release(Urb urb) {
  if (urb.buffer != nullptr) g_object_unref(urb.buffer);
  if (urb.urb != nullptr) g_object_unref(urb.urb);
}

}  // namespace usbpipe::emulated
