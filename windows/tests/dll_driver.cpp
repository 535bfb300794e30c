// Drives the four libraries as a front-desk program does: each loaded by its file name, every
// export resolved by name into a pointer of its own stdcall type, and on 32-bit Windows every
// call checked for taking exactly its arguments off the stack. Built for Linux as well, so the
// transcripts both builds write for the same calls on the same simulated encoder can be compared
// line for line.
//
//   dll_driver exports              the export tables and the calls that need no device
//   dll_driver cards PORT           tessera's card, block and encoder calls, then LockCore's
//   dll_driver dump PORT            rdr on a data card; the dump file follows in the transcript
//   dll_driver silent PORT          an encoder that never answers
//
// The transcript goes to standard output; a call whose result is not the expected one, a
// missing or extra export or an unbalanced stack is reported on standard error and makes the
// exit status 1. LockCore finds LockCore.ini through LOCKCORE_DIR.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#if defined(_WIN32)
#define DRIVER_STDCALL WINAPI
#else
#define DRIVER_STDCALL
#endif

// The pointer type a caller declares for an export of this signature.
template <typename Signature>
struct ExportPointer;
template <typename R, typename... A>
struct ExportPointer<R(A...)> {
  using Type = R(DRIVER_STDCALL*)(A...);
};

int failures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL %s\n", what.c_str());
  ++failures;
}

#if defined(_WIN32) && defined(__i386__)
// Calls `function` with `count` 32-bit words as its arguments (the first word pushed last) and
// returns how many bytes of them the function removed from the stack: all of them for stdcall.
// The stack pointer is restored from a saved copy whatever the function did.
extern "C" uint32_t CallCountingPops(const void* function, const uint32_t* words, uint32_t count,
                                     uint32_t* result);
asm(R"(
    .text
    .globl _CallCountingPops
_CallCountingPops:
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %esi
    push %edi
    mov %esp, %edi
    mov 12(%ebp), %esi
    mov 16(%ebp), %ecx
1:  test %ecx, %ecx
    jz 2f
    push -4(%esi,%ecx,4)
    dec %ecx
    jmp 1b
2:  mov %esp, %ebx
    call *8(%ebp)
    mov 20(%ebp), %ecx
    mov %eax, (%ecx)
    mov %esp, %eax
    sub %ebx, %eax
    mov %edi, %esp
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret
)");

// The check itself must catch a function that leaves its arguments to the caller.
__attribute__((cdecl, noinline)) int32_t AddLeavingArguments(int32_t a, int32_t b) { return a + b; }
__attribute__((stdcall, noinline)) int32_t AddTakingArguments(int32_t a, int32_t b) {
  return a + b;
}

void CheckTheStackCheck() {
  const uint32_t words[] = {2, 3};
  uint32_t left = 0, taken = 0;
  const uint32_t left_popped =
      CallCountingPops(reinterpret_cast<const void*>(&AddLeavingArguments), words, 2, &left);
  const uint32_t taken_popped =
      CallCountingPops(reinterpret_cast<const void*>(&AddTakingArguments), words, 2, &taken);
  if (left_popped != 0 || taken_popped != 8 || left != 5 || taken != 5) {
    Fail("the stack check does not tell a cdecl function from a stdcall one");
  }
}

template <typename T>
uint32_t Word(T value) {
  static_assert(sizeof(T) == sizeof(uint32_t), "every argument is 32 bits wide");
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    return static_cast<uint32_t>(value);
  }
}
#endif

template <typename R, typename... A, typename... Given>
int32_t Call(const char* name, R(DRIVER_STDCALL* function)(A...), Given... given) {
  static_assert(sizeof...(A) == sizeof...(Given));
#if defined(_WIN32) && defined(__i386__)
  const std::array<uint32_t, sizeof...(A)> words{Word(static_cast<A>(given))...};
  uint32_t result = 0;
  const uint32_t popped = CallCountingPops(reinterpret_cast<const void*>(function), words.data(),
                                           static_cast<uint32_t>(words.size()), &result);
  if (popped != 4 * sizeof...(A)) {
    Fail(std::string(name) + " took " + std::to_string(popped) + " bytes of arguments off the " +
         "stack instead of " + std::to_string(4 * sizeof...(A)));
  }
  return static_cast<int32_t>(result);
#else
  (void)name;
  return function(static_cast<A>(given)...);
#endif
}

// One library, loaded by file name; its exports by name.
class Library {
 public:
  explicit Library(const std::string& file) : file_(file) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(file.c_str());
#else
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle_ == nullptr) {
      Fail("cannot load " + file);
      std::exit(1);
    }
  }

  void* Find(const std::string& name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
#else
    return dlsym(handle_, name.c_str());
#endif
  }

  template <typename Signature>
  typename ExportPointer<Signature>::Type Get(const char* name) const {
    void* found = Find(name);
    if (found == nullptr) {
      Fail(file_ + " does not export " + name);
      std::exit(1);
    }
    return reinterpret_cast<typename ExportPointer<Signature>::Type>(found);
  }

 private:
  std::string file_;
  void* handle_ = nullptr;
};

std::string LibraryFile(const std::string& name) {
#if defined(_WIN32)
  return name + ".dll";
#else
  return std::string(FRONTDESK_LIBRARY_DIR) + "/lib" + name + ".so";
#endif
}

// The transcript: one line per call with its result and what it handed back, written as the
// calls are made, so a call that never returns shows where.
std::ostream& transcript = std::cout;

// `out` describes what the call handed back; it is asked only once the call has returned.
int32_t Expect(
    const std::string& call, int32_t result, int32_t expected,
    const std::function<std::string()>& out = [] { return std::string(); }) {
  transcript << call << " = " << result << out() << std::endl;
  if (result != expected) {
    Fail(call + " gave " + std::to_string(result) + ", expected " + std::to_string(expected));
  }
  return result;
}

// The file's bytes; empty when it cannot be read.
std::string FileContent(const char* name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A text the call wrote, as the transcript shows it after the result.
std::string Spaced(const char* text) {
  std::string shown(" ");
  shown.append(text);
  return shown;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// ---- The libraries' exports, as a caller declares them.

struct Tessera {
  explicit Tessera(const Library& l)
      : ps(l.Get<int32_t(const char*)>("ps")),
        getps(l.Get<int32_t(char*)>("getps")),
        SetSector(l.Get<int32_t(int32_t)>("SetSector")),
        SetKeyMode(l.Get<int32_t(int32_t)>("SetKeyMode")),
        Get_Version(l.Get<int32_t(char*, int32_t)>("Get_Version")),
        ChkCard(l.Get<int32_t(int32_t)>("ChkCard")),
        PopCard(l.Get<int32_t(int32_t)>("PopCard")),
        ReadData(l.Get<int32_t(int32_t, int32_t, int32_t, uint8_t*, int32_t)>("ReadData")),
        WriteData(l.Get<int32_t(int32_t, int32_t, int32_t, const uint8_t*, int32_t)>("WriteData")),
        IssueOHCard(l.Get<IssueCard>("IssueOHCard")),
        ChangeOHCard(l.Get<IssueCard>("ChangeOHCard")),
        IssueOHGuest(l.Get<IssueGuest>("IssueOHGuest")),
        ChangeOHGuest(l.Get<IssueGuest>("ChangeOHGuest")),
        ReadOHCard(l.Get<int32_t(char*, int32_t*, int32_t*, int32_t)>("ReadOHCard")),
        getno(l.Get<int32_t(char*, int32_t, int32_t, int32_t, int32_t)>("getno")),
        canc(l.Get<int32_t(const char*, int32_t, int32_t)>("canc")),
        InitCard(l.Get<int32_t(int32_t, int32_t, const uint8_t*, int32_t)>("InitCard")),
        UninitCard(l.Get<int32_t(int32_t, int32_t, int32_t)>("UninitCard")),
        rdr(l.Get<int32_t(int32_t)>("rdr")) {}

  using IssueCard = int32_t(const char*, const char*, const char*, const char*, const uint8_t*,
                            uint32_t, int32_t, int32_t);
  using IssueGuest = int32_t(const char*, const char*, const char*, const char*, const uint8_t*,
                             int32_t);

  ExportPointer<int32_t(const char*)>::Type ps;
  ExportPointer<int32_t(char*)>::Type getps;
  ExportPointer<int32_t(int32_t)>::Type SetSector;
  ExportPointer<int32_t(int32_t)>::Type SetKeyMode;
  ExportPointer<int32_t(char*, int32_t)>::Type Get_Version;
  ExportPointer<int32_t(int32_t)>::Type ChkCard;
  ExportPointer<int32_t(int32_t)>::Type PopCard;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, uint8_t*, int32_t)>::Type ReadData;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, const uint8_t*, int32_t)>::Type WriteData;
  ExportPointer<IssueCard>::Type IssueOHCard;
  ExportPointer<IssueCard>::Type ChangeOHCard;
  ExportPointer<IssueGuest>::Type IssueOHGuest;
  ExportPointer<IssueGuest>::Type ChangeOHGuest;
  ExportPointer<int32_t(char*, int32_t*, int32_t*, int32_t)>::Type ReadOHCard;
  ExportPointer<int32_t(char*, int32_t, int32_t, int32_t, int32_t)>::Type getno;
  ExportPointer<int32_t(const char*, int32_t, int32_t)>::Type canc;
  ExportPointer<int32_t(int32_t, int32_t, const uint8_t*, int32_t)>::Type InitCard;
  ExportPointer<int32_t(int32_t, int32_t, int32_t)>::Type UninitCard;
  ExportPointer<int32_t(int32_t)>::Type rdr;
};

struct LockCore {
  explicit LockCore(const Library& l)
      : Init(l.Get<int32_t(int32_t, const char*, const char*, int32_t, int32_t, int32_t)>("Init")),
        EndSession(l.Get<int32_t()>("EndSession")),
        NewKey(l.Get<Key>("NewKey")),
        DupKey(l.Get<Key>("DupKey")),
        ReadCard(l.Get<Read>("ReadCard")),
        EraseCard(l.Get<int32_t(int32_t, int32_t, int32_t, int32_t*)>("EraseCard")) {}

  using Key = int32_t(const char*, int32_t, const char*, const char*, int32_t, int32_t, int32_t,
                      int64_t*, int32_t, int32_t, int32_t, const char*);
  using Read = int32_t(char*, char*, char*, char*, char*, int32_t, int32_t, char*, int32_t*,
                       int32_t*, int32_t*, int32_t*);

  ExportPointer<int32_t(int32_t, const char*, const char*, int32_t, int32_t, int32_t)>::Type Init;
  ExportPointer<int32_t()>::Type EndSession;
  ExportPointer<Key>::Type NewKey;
  ExportPointer<Key>::Type DupKey;
  ExportPointer<Read>::Type ReadCard;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, int32_t*)>::Type EraseCard;
};

struct ProxUsb {
  explicit ProxUsb(const Library& l)
      : OpenRFDevice(l.Get<int32_t(int32_t)>("OpenRFDevice")),
        CloseRFDevice(l.Get<int32_t(int32_t)>("CloseRFDevice")),
        SetUSBTimeout(l.Get<int32_t(int32_t, int32_t)>("SetUSBTimeout")),
        ClearUSBBuffer(l.Get<int32_t(int32_t)>("ClearUSBBuffer")),
        WriteUSBData(l.Get<int32_t(int32_t, const uint8_t*, int32_t, int32_t*)>("WriteUSBData")),
        ReadUSBData(l.Get<int32_t(int32_t, uint8_t*, int32_t, int32_t*)>("ReadUSBData")) {}

  ExportPointer<int32_t(int32_t)>::Type OpenRFDevice;
  ExportPointer<int32_t(int32_t)>::Type CloseRFDevice;
  ExportPointer<int32_t(int32_t, int32_t)>::Type SetUSBTimeout;
  ExportPointer<int32_t(int32_t)>::Type ClearUSBBuffer;
  ExportPointer<int32_t(int32_t, const uint8_t*, int32_t, int32_t*)>::Type WriteUSBData;
  ExportPointer<int32_t(int32_t, uint8_t*, int32_t, int32_t*)>::Type ReadUSBData;
};

struct Dactyl {
  explicit Dactyl(const Library& l)
      : MatchFinger(l.Get<int32_t(const uint8_t*, const uint8_t*, int32_t)>("MatchFinger")),
        ImgData2BMP(l.Get<int32_t(const uint8_t*, const char*)>("ImgData2BMP")) {}

  ExportPointer<int32_t(const uint8_t*, const uint8_t*, int32_t)>::Type MatchFinger;
  ExportPointer<int32_t(const uint8_t*, const char*)>::Type ImgData2BMP;
};

constexpr const char* kHotel = "0123456789ABCDEF01234567";
constexpr uint8_t kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int32_t kNoSuchPort = 33;
// Result codes the calls below are expected to give.
constexpr int32_t kOk = 0, kRefused = 1, kPortFailed = 4, kBlankCard = 7, kBadBlockData = 14;
constexpr int32_t kNoMatch = 56;
constexpr int32_t kProxUsbNotOpen = -2;
constexpr int32_t kLockCoreNotOpen = 0x101, kLockCoreNoEncoder = 0x105;

// ---- Scenarios.

// Each library exports its names undecorated and nothing under a decorated name.
void CheckNames(const Library& library, const std::vector<std::pair<std::string, int>>& names) {
  for (const auto& [name, argument_bytes] : names) {
    const bool found = library.Find(name) != nullptr;
    const std::string decorated = name + "@" + std::to_string(argument_bytes);
    const bool decorated_found =
        library.Find(decorated) != nullptr || library.Find("_" + decorated) != nullptr;
    transcript << "export " << name << (found ? " found" : " missing")
               << (decorated_found ? ", decorated too" : "") << "\n";
    if (!found || decorated_found) Fail("export " + name);
  }
}

void ExportsScenario() {
#if defined(_WIN32) && defined(__i386__)
  CheckTheStackCheck();
#endif
  const Library tessera_dll(LibraryFile("tessera"));
  const Library lockcore_dll(LibraryFile("LockCore"));
  const Library proxusb_dll(LibraryFile("ProxUsb"));
  const Library dactyl_dll(LibraryFile("dactyl"));
  CheckNames(tessera_dll, {{"ps", 4},
                           {"getps", 4},
                           {"SetSector", 4},
                           {"SetKeyMode", 4},
                           {"Get_Version", 8},
                           {"ChkCard", 4},
                           {"PopCard", 4},
                           {"ReadData", 20},
                           {"WriteData", 20},
                           {"IssueOHCard", 32},
                           {"ChangeOHCard", 32},
                           {"IssueOHGuest", 24},
                           {"ChangeOHGuest", 24},
                           {"ReadOHCard", 16},
                           {"getno", 20},
                           {"canc", 12},
                           {"InitCard", 16},
                           {"UninitCard", 12},
                           {"rdr", 4}});
  CheckNames(lockcore_dll, {{"Init", 24},
                            {"EndSession", 0},
                            {"NewKey", 48},
                            {"DupKey", 48},
                            {"ReadCard", 48},
                            {"EraseCard", 16},
                            {"GetLastMessage", 8}});
  CheckNames(proxusb_dll, {{"OpenRFDevice", 4},
                           {"CloseRFDevice", 4},
                           {"SetUSBTimeout", 8},
                           {"ClearUSBBuffer", 4},
                           {"WriteUSBData", 16},
                           {"ReadUSBData", 16}});
  CheckNames(dactyl_dll, {{"MatchFinger", 12}, {"ImgData2BMP", 8}});

  const Tessera t(tessera_dll);
  Expect("ps", Call("ps", t.ps, kHotel), 12);
  char hotel[25] = {};
  Expect("getps", Call("getps", t.getps, hotel), kOk, [&] { return Spaced(hotel); });
  Expect("SetSector(5)", Call("SetSector", t.SetSector, 5), 5);
  Expect("SetSector(0)", Call("SetSector", t.SetSector, 0), 0);
  Expect("SetKeyMode(1)", Call("SetKeyMode", t.SetKeyMode, 1), 1);
  Expect("SetKeyMode(0)", Call("SetKeyMode", t.SetKeyMode, 0), 0);
  char version[60] = {};
  Expect("Get_Version(33)", Call("Get_Version", t.Get_Version, version, kNoSuchPort), kPortFailed);
  Expect("ChkCard(33)", Call("ChkCard", t.ChkCard, kNoSuchPort), kPortFailed);
  Expect("PopCard(254)", Call("PopCard", t.PopCard, 254), kPortFailed);
  uint8_t block[32] = {};
  Expect("ReadData(33)", Call("ReadData", t.ReadData, 0, 4, 16, block, kNoSuchPort), kPortFailed);
  Expect("WriteData(33)", Call("WriteData", t.WriteData, 0, 4, 16, block, kNoSuchPort),
         kPortFailed);
  const uint8_t extra[32] = {};
  Expect("IssueOHCard(33)",
         Call("IssueOHCard", t.IssueOHCard, "800000", "0001", "00", "200808181415200808221200",
              extra, 0u, 0, kNoSuchPort),
         kPortFailed);
  Expect("ChangeOHCard(33)",
         Call("ChangeOHCard", t.ChangeOHCard, "800000", "0001", "00", "200808181415200808221200",
              extra, 0u, 0, kNoSuchPort),
         kPortFailed);
  Expect("IssueOHGuest(33)",
         Call("IssueOHGuest", t.IssueOHGuest, "800000", "0001", "00", "200808181415200808221200",
              extra, kNoSuchPort),
         kPortFailed);
  Expect("ChangeOHGuest(33)",
         Call("ChangeOHGuest", t.ChangeOHGuest, "800000", "0001", "00", "200808181415200808221200",
              extra, kNoSuchPort),
         kPortFailed);
  char text[69] = {};
  int32_t mode = 0, value = 0;
  Expect("ReadOHCard(33)", Call("ReadOHCard", t.ReadOHCard, text, &mode, &value, kNoSuchPort),
         kPortFailed);
  Expect("getno(33)", Call("getno", t.getno, text, 0, 0, 0, kNoSuchPort), kPortFailed);
  Expect("canc(33)", Call("canc", t.canc, "8000000123000100", 0, kNoSuchPort), kPortFailed);
  Expect("InitCard(33)", Call("InitCard", t.InitCard, 0x0B, 1, kFactoryKey, kNoSuchPort),
         kPortFailed);
  Expect("UninitCard(33)", Call("UninitCard", t.UninitCard, 0x0B, 1, kNoSuchPort), kPortFailed);
  Expect("rdr(33)", Call("rdr", t.rdr, kNoSuchPort), kPortFailed);

  const LockCore l(lockcore_dll);
  Expect("EndSession", Call("EndSession", l.EndSession), kOk);
  char texts[6][51] = {};
  int32_t numbers[4] = {};
  Expect("ReadCard",
         Call("ReadCard", l.ReadCard, texts[0], texts[1], texts[2], texts[3], texts[4], 0, 0,
              texts[5], &numbers[0], &numbers[1], &numbers[2], &numbers[3]),
         kLockCoreNotOpen);
  int64_t card_number = 0;
  Expect("NewKey",
         Call("NewKey", l.NewKey, "0101", 0, "202501011200202501021200", "Guest", 0, 1, 0,
              &card_number, 0, 0, 0, ""),
         kLockCoreNotOpen);
  Expect("DupKey",
         Call("DupKey", l.DupKey, "0101", 0, "202501011200202501021200", "Guest", 0, 1, 0,
              &card_number, 0, 0, 0, ""),
         kLockCoreNotOpen);
  int32_t erased = 0;
  Expect("EraseCard", Call("EraseCard", l.EraseCard, 1, 0, 0, &erased), kLockCoreNotOpen);
  Expect("Init(port 7)", Call("Init", l.Init, 30, "(local)", "Interface", 7, 0, 5), 0x102);

  const ProxUsb p(proxusb_dll);
  int32_t count = 0;
  uint8_t byte = 0;
  Expect("SetUSBTimeout", Call("SetUSBTimeout", p.SetUSBTimeout, 0, 100), kProxUsbNotOpen);
  Expect("ClearUSBBuffer", Call("ClearUSBBuffer", p.ClearUSBBuffer, 0), kProxUsbNotOpen);
  Expect("WriteUSBData", Call("WriteUSBData", p.WriteUSBData, 0, &byte, 1, &count),
         kProxUsbNotOpen);
  Expect("ReadUSBData", Call("ReadUSBData", p.ReadUSBData, 0, &byte, 1, &count), kProxUsbNotOpen);
  Expect("OpenRFDevice(1)", Call("OpenRFDevice", p.OpenRFDevice, 1), -1);
  Expect("CloseRFDevice", Call("CloseRFDevice", p.CloseRFDevice, 0), kOk);

  const Dactyl d(dactyl_dll);
  const std::vector<uint8_t> empty(256, 0);
  Expect("MatchFinger", Call("MatchFinger", d.MatchFinger, empty.data(), empty.data(), 3),
         kNoMatch);
  std::vector<uint8_t> image(256 * 288);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
  Expect("ImgData2BMP", Call("ImgData2BMP", d.ImgData2BMP, image.data(), "driver.bmp"), kOk, [] {
    return Spaced(std::to_string(FileContent("driver.bmp").size()).c_str()) + " bytes";
  });
}

// The guest-card round a front-desk program makes, then the raw block and encoder calls, then
// LockCore's card calls on the same encoder.
void CardsScenario(int32_t port) {
  const Library tessera_dll(LibraryFile("tessera"));
  const Tessera t(tessera_dll);
  const std::string on = "(" + std::to_string(port) + ")";
  Expect("ps", Call("ps", t.ps, kHotel), 12);
  Expect("SetSector(1)", Call("SetSector", t.SetSector, 1), 1);
  Expect("SetKeyMode(0)", Call("SetKeyMode", t.SetKeyMode, 0), 0);
  char version[60] = {};
  Expect("Get_Version" + on, Call("Get_Version", t.Get_Version, version, port), kOk,
         [&] { return Spaced(version); });
  Expect("ChkCard" + on, Call("ChkCard", t.ChkCard, port), kOk);
  Expect("InitCard" + on, Call("InitCard", t.InitCard, 0x0B, 1, kFactoryKey, port), kOk);

  const uint8_t extra[32] = {};
  Expect("IssueOHGuest" + on,
         Call("IssueOHGuest", t.IssueOHGuest, "800000", "0001", "00", "200808181415200808221200",
              extra, port),
         kOk);
  char text[69] = {};
  int32_t mode = -1, value = -1;
  Expect("ReadOHCard" + on, Call("ReadOHCard", t.ReadOHCard, text, &mode, &value, port), kOk,
         [&] { return Spaced(text) + " mode " + std::to_string(mode); });
  Expect("ChangeOHGuest" + on,
         Call("ChangeOHGuest", t.ChangeOHGuest, "800000", "0001", "00", "200808191415200808231200",
              extra, port),
         kOk);
  char number[35] = {};
  Expect("getno" + on, Call("getno", t.getno, number, 0, 0, 0, port), kOk,
         [&] { return Spaced(number); });
  Expect("canc" + on, Call("canc", t.canc, number, 0, port), kOk);
  Expect("ReadOHCard" + on, Call("ReadOHCard", t.ReadOHCard, text, &mode, &value, port),
         kBlankCard);
  Expect("UninitCard" + on, Call("UninitCard", t.UninitCard, 0x0B, 1, port), kRefused);

  uint8_t write[7 + 32] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Every byte a line could mistake for control: flags, escapes, XON/XOFF, CR, LF, NUL.
  const uint8_t awkward[] = {0x7E, 0x7D, 0x11, 0x13, 0x0D, 0x0A, 0x00, 0x5E, 0x5D, 0xFF};
  for (size_t i = 0; i < 32; ++i) write[7 + i] = awkward[i % sizeof awkward];
  Expect("WriteData" + on, Call("WriteData", t.WriteData, 0, 3 * 256 + 1, 32, write, port), kOk);
  uint8_t read[48] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const int32_t read_result =
      Expect("ReadData" + on, Call("ReadData", t.ReadData, 0, 3 * 256 + 0, 48, read, port), kOk);
  transcript << "  blocks " << Hex(read, sizeof read) << "\n";
  if (read_result == kOk && !std::equal(read + 16, read + 48, write + 7)) {
    Fail("ReadData does not give back what WriteData wrote");
  }
  Expect("ReadData(8 bytes)" + on, Call("ReadData", t.ReadData, 0, 3 * 256, 8, read, port),
         kBadBlockData);
  Expect("PopCard" + on, Call("PopCard", t.PopCard, port), kOk);

  const Library lockcore_dll(LibraryFile("LockCore"));
  const LockCore l(lockcore_dll);
  Expect("Init" + on, Call("Init", l.Init, 30, "(local)", "Interface", port, 0, 5), kOk);
  int64_t card_number = -1;
  Expect("NewKey",
         Call("NewKey", l.NewKey, "0101", 0, "202501011200202501021200", "Guest", 0, 1, 0,
              &card_number, 0, 0, 0, ""),
         kOk, [&] { return " card " + std::to_string(card_number); });
  char texts[6][51] = {};
  int32_t numbers[4] = {};
  Expect("ReadCard",
         Call("ReadCard", l.ReadCard, texts[0], texts[1], texts[2], texts[3], texts[4], 0, 0,
              texts[5], &numbers[0], &numbers[1], &numbers[2], &numbers[3]),
         kOk, [&] {
           return std::string(" room ") + texts[0] + " guest " + texts[1] + " period " + texts[2] +
                  " card " + texts[3] + " number " + std::to_string(numbers[0]) + " copy " +
                  std::to_string(numbers[1]);
         });
  Expect("DupKey",
         Call("DupKey", l.DupKey, "0101", 0, "202501011200202501021200", "Guest", 0, 1, 0,
              &card_number, 0, 0, 0, ""),
         kOk, [&] { return " card " + std::to_string(card_number); });
  int32_t erased = 0;
  Expect("EraseCard(wrong number)", Call("EraseCard", l.EraseCard, 1, 0, 0, &erased), 0x109);
  Expect("EraseCard",
         Call("EraseCard", l.EraseCard, static_cast<int32_t>(card_number), 0, 0, &erased), kOk,
         [&] { return " erased " + std::to_string(erased); });
  Expect("EndSession", Call("EndSession", l.EndSession), kOk);
}

void DumpScenario(int32_t port) {
  const Library tessera_dll(LibraryFile("tessera"));
  const Tessera t(tessera_dll);
  Expect("ps", Call("ps", t.ps, kHotel), 12);
  Expect("SetSector(0)", Call("SetSector", t.SetSector, 0), 0);
  Expect("rdr(" + std::to_string(port) + ")", Call("rdr", t.rdr, port), kOk);
  for (const char* name : {"sjk.txt", "sjk1.txt"}) {
    const std::string content = FileContent(name);
    if (!content.empty())
      transcript << name << " " << content.size() << " bytes\n" << content << "\n";
  }
}

void SilentScenario(int32_t port) {
  const Library tessera_dll(LibraryFile("tessera"));
  const Tessera t(tessera_dll);
  const std::string on = "(" + std::to_string(port) + ")";
  char version[60] = {};
  Expect("Get_Version" + on, Call("Get_Version", t.Get_Version, version, port), kPortFailed);
  Expect("ChkCard" + on, Call("ChkCard", t.ChkCard, port), kPortFailed);
  const Library lockcore_dll(LibraryFile("LockCore"));
  const LockCore l(lockcore_dll);
  Expect("Init" + on, Call("Init", l.Init, 30, "(local)", "Interface", port, 0, 5),
         kLockCoreNoEncoder);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The transcript is compared byte for byte with the Linux one: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::string scenario = argc > 1 ? argv[1] : "";
  const int32_t port = argc > 2 ? static_cast<int32_t>(std::atoi(argv[2])) : 0;
  if (scenario == "exports") {
    ExportsScenario();
  } else if (scenario == "cards" && argc > 2) {
    CardsScenario(port);
  } else if (scenario == "dump" && argc > 2) {
    DumpScenario(port);
  } else if (scenario == "silent" && argc > 2) {
    SilentScenario(port);
  } else {
    std::fprintf(stderr, "usage: dll_driver exports | cards PORT | dump PORT | silent PORT\n");
    return 2;
  }
  transcript.flush();
  return failures == 0 ? 0 : 1;
}
