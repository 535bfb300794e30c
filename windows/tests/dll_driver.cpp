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
//   dll_driver reader PORT          dactyl's serial calls on the reader, cards and fingers, with
//                                   the hook window's messages
//   dll_driver reader-silent PORT   a reader that never answers
//   dll_driver reader-garbled PORT  a reader whose answers carry a wrong checksum
//
// The transcript goes to standard output; a call whose result is not the expected one, a
// missing or extra export or an unbalanced stack is reported on standard error and makes the
// exit status 1. LockCore finds LockCore.ini through LOCKCORE_DIR. The reader scenarios read the
// templates of the finger on the reader and of another finger from finger.tpl and other.tpl in
// the working directory.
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
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(_WIN32)
// On 32-bit Windows a stdcall function removes its own arguments from the stack, so a pointer
// declared without this would leave the stack off by the size of the arguments after a call.
#define DRIVER_STDCALL WINAPI
#else
#define DRIVER_STDCALL
#endif

// The pointer type a caller declares for an export of this signature.
template <typename Signature>
struct ExportPointer;
// Splits a plain signature into result and arguments and puts the calling convention in between:
// int32_t(char*) becomes a pointer to a stdcall function that takes a char* and returns int32_t.
template <typename R, typename... A>
struct ExportPointer<R(A...)> {
  using Type = R(DRIVER_STDCALL*)(A...);
};

// Counts the reports made through Fail; main turns a count above zero into exit status 1.
int failures = 0;

// Notes a failure and lets the run go on, so one run can report several. It writes to standard
// error to keep the transcript free of lines that the other build would not have.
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
// After the frame is set up, function, words, count and result lie at 8, 12, 16 and 20 from ebp.
// The loop pushes words[count-1] down to words[0], and a count of 0 skips it. ebx keeps the stack
// pointer from just before the call, so the difference afterwards is what the function popped: two
// arguments of a stdcall function give 8. edi holds the pointer from before the pushes and
// restores it in either case. ebx, esi and edi belong to the caller and are saved first. The
// leading underscore is how 32-bit Windows names C symbols.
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
// The stdcall counterpart removes its two 4-byte arguments as it returns, so 8 bytes should be
// counted.
__attribute__((stdcall, noinline)) int32_t AddTakingArguments(int32_t a, int32_t b) {
  return a + b;
}

// Passes 2 and 3 to both functions: each must return 5, with 0 bytes popped for the first and 8
// for the second. A counter that always gave the same answer would fail one of the two.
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

// Turns one argument into the 32-bit word that goes on the stack. A pointer is carried over as its
// address and a negative number keeps its bits, so -1 becomes 0xFFFFFFFF. A 64-bit value would
// need two words and is refused when compiling; the card number of LockCore passes because it is
// given by pointer.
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

// The parameter types come from the export's pointer and the given values have types of their own,
// so each value is converted to what the export declares: nullptr becomes a window handle, a
// literal 0 an int32_t. Deducing both from one list would make such calls ambiguous.
template <typename R, typename... A, typename... Given>
int32_t Call(const char* name, R(DRIVER_STDCALL* function)(A...), Given... given) {
  static_assert(sizeof...(A) == sizeof...(Given));
#if defined(_WIN32) && defined(__i386__)
  // The words are in argument order, as CallCountingPops expects. For EndSession, which takes no
  // arguments, the array is empty and nothing is read from it.
  const std::array<uint32_t, sizeof...(A)> words{Word(static_cast<A>(given))...};
  uint32_t result = 0;
  const uint32_t popped = CallCountingPops(reinterpret_cast<const void*>(function), words.data(),
                                           static_cast<uint32_t>(words.size()), &result);
  // An export with five arguments must pop 20 bytes. A mismatch is reported but the call's result
  // is still returned, because the stack has already been put right.
  if (popped != 4 * sizeof...(A)) {
    Fail(std::string(name) + " took " + std::to_string(popped) + " bytes of arguments off the " +
         "stack instead of " + std::to_string(4 * sizeof...(A)));
  }
  // The result was taken from eax as an unsigned word; the cast gives back negative codes, such as
  // 0xFFFFFFFE for -2.
  return static_cast<int32_t>(result);
#else
  (void)name;
  return function(static_cast<A>(given)...);
#endif
}

// One library, loaded by file name; its exports by name.
class Library {
 public:
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a scenario.
  // RTLD_LOCAL keeps the libraries' symbols apart, since Get_Version and PopCard are exported by
  // both tessera and dactyl, and ReadCard by both LockCore and dactyl. Without the library no
  // scenario can go on, so the process ends. The handle is not released, so pointers taken from it
  // stay valid until the program exits.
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

  // Gives null for a name that is not exported and reports nothing, because CheckNames also looks
  // for names that must be absent. Get is the variant for names that must be there.
  void* Find(const std::string& name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
#else
    return dlsym(handle_, name.c_str());
#endif
  }

  // The signature is the caller's word: a lookup by name gives a bare address with no type to
  // check against. On 32-bit Windows, Call at least catches a wrong number of argument bytes.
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

// "tessera" becomes tessera.dll, which the Windows loader searches for in its usual places, or
// libtessera.so under the fixed build directory, where dlopen does no search because the path has
// slashes.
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
  // The call itself ran while the arguments were being evaluated, so `out` sees the buffers it
  // filled. std::endl flushes, which puts this line out before the next call begins. A call
  // without `out` leaves just its name and result, as in "SetSector(5) = 5".
  transcript << call << " = " << result << out() << std::endl;
  if (result != expected) {
    Fail(call + " gave " + std::to_string(result) + ", expected " + std::to_string(expected));
  }
  return result;
}

// The file's bytes; empty when it cannot be read.
std::string FileContent(const char* name) {
  // Opened as binary so that Windows does not turn CR LF into LF, which would change the sizes and
  // contents put in the transcript.
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A text the call wrote, as the transcript shows it after the result.
std::string Spaced(const std::string& text) {
  std::string shown(" ");
  shown.append(text);
  return shown;
}

// Writes two digits for each byte, high half first, with no separators: 0x0A gives "0A".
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
  // Resolves all members at once, so a missing export ends the run before any card is touched. The
  // same holds for the three structs that follow.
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

  // Each member's signature has to equal the one passed to Get in the constructor. Get returns
  // exactly that pointer type, so changing one of the two alone does not compile, but changing
  // both to something wrong does.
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

// GetLastMessage is also an export of this library, but its name alone is checked, in
// ExportsScenario, so it has no member here.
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

// Used without a device only, to see how each call answers when nothing is open.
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

// What dactyl's hook windows were shown, in order.
struct Shown {
  uint32_t message;
  // A copy of the frame, so it can be printed after the library has reused or released its own
  // buffer.
  std::vector<uint8_t> bytes;
};
// Filled during a library call and emptied by TakeShown afterwards. On Windows the window's thread
// fills it with no lock, which relies on the messages being sent and not posted: the handler is
// then done before the call returns.
std::vector<Shown> shown;
// Both lie in the range from 0x8000 that Windows leaves to applications, so they cannot be
// confused with system messages.
constexpr uint32_t kFrameSent = 0x8100, kFrameReceived = 0x8101;

// wParam carries the address of the frame's first byte and lParam the number of bytes, so an
// lParam of 3 copies three bytes. The address is not kept after the handler returns.
void RecordShown(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  const auto* first = reinterpret_cast<const uint8_t*>(wParam);
  shown.push_back({message, std::vector<uint8_t>(first, first + lParam)});
}

#if defined(_WIN32)
using HookWindow = HWND;

// A hidden window on a thread of its own, as a front-desk program's form would be: the library
// sends it its messages, and the window's thread handles them while the call waits. A
// message-only window, since Wine here has no display to show any other.
class HookWindowThread {
 public:
  // Windows delivers a window's messages to the thread that created it, so the window has to be
  // made on the new thread and not here. The constructor waits on the future until that thread
  // hands over the handle, or null after its last attempt.
  HookWindowThread() {
    std::promise<HWND> created;
    std::future<HWND> window = created.get_future();
    thread_ = std::thread([this, &created] { Run(created); });
    window_ = window.get();
    if (window_ == nullptr) Fail("no hook window");
  }
  // WM_CLOSE goes to DefWindowProcA, which destroys the window; WM_DESTROY then posts the quit
  // message that ends the loop in Run, and the join returns. The close is posted because the
  // window's own thread has to destroy it. With no window, Run has skipped its loop and there is
  // nothing to stop.
  ~HookWindowThread() {
    PostMessageA(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HookWindowThread(const HookWindowThread&) = delete;
  HookWindowThread& operator=(const HookWindowThread&) = delete;

  HWND window() const { return window_; }

 private:
  // Static because Windows calls it through a plain function pointer, which is also why the frames
  // land in a global and not in a member. The frame messages are answered with 0 once their bytes
  // are recorded.
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case kFrameSent:
      case kFrameReceived:
        RecordShown(message, wParam, lParam);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
  }

  // The first attempt is made at once and the 49 others each wait 100 ms, so a window that never
  // comes is given up after about 5 seconds of pauses.
  static constexpr int kWindowAttempts = 50;
  static constexpr DWORD kWindowRetryPauseMs = 100;

  void Run(std::promise<HWND>& created) {
    static constexpr char kClass[] = "DllDriverHookWindow";
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = kClass;
    // The result is not looked at: if the class is not registered, creating the window fails as
    // well, and the constructor reports that.
    RegisterClassA(&window_class);
    // Wine starts its desktop process on the first window a prefix asks for; until it is up a
    // window can fail to come, so a refusal is tried again for a while before it counts.
    HWND window = nullptr;
    for (int attempt = 0; window == nullptr && attempt < kWindowAttempts; ++attempt) {
      if (attempt > 0) Sleep(kWindowRetryPauseMs);
      window = CreateWindowExA(0, kClass, "hook", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
    }
    // Must come before the message loop, since the constructor is blocked until the value is set.
    // A null handle is passed on too, or the constructor would wait forever.
    created.set_value(window);
    MSG message;
    // GetMessageA gives 0 for the quit message and -1 for an error, and "> 0" ends the loop on
    // both. Messages sent from another thread reach Procedure inside GetMessageA itself;
    // DispatchMessageA serves the posted ones, such as WM_CLOSE.
    while (window != nullptr && GetMessageA(&message, nullptr, 0, 0) > 0) {
      DispatchMessageA(&message);
    }
  }

  std::thread thread_;
  HWND window_ = nullptr;
};
#else
using HookWindow = void (*)(uint32_t, uintptr_t, intptr_t);

// Without window handles the hook window is a callback, called on the calling thread.
class HookWindowThread {
 public:
  // Both builds end up in RecordShown, so TakeShown and the scenarios need no platform cases.
  HookWindow window() const { return &RecordShown; }
};
#endif

struct Dactyl {
  explicit Dactyl(const Library& l)
      : CheckDevice(l.Get<int32_t(int32_t)>("CheckDevice")),
        CheckFPCardTemplate(l.Get<int32_t(int32_t, int32_t)>("CheckFPCardTemplate")),
        DownPassword(l.Get<int32_t(int32_t, const uint8_t*)>("DownPassword")),
        EraseFPCard(l.Get<int32_t(int32_t, int32_t)>("EraseFPCard")),
        GenFPCharacter(l.Get<int32_t(int32_t)>("GenFPCharacter")),
        GenFPTemplate(l.Get<int32_t(int32_t)>("GenFPTemplate")),
        GetFPCardTemplate(l.Get<int32_t(int32_t, int32_t, uint8_t*)>("GetFPCardTemplate")),
        GetFPCharacter(l.Get<int32_t(int32_t, uint8_t*)>("GetFPCharacter")),
        GetFPImage(l.Get<int32_t(uint8_t*, int32_t*)>("GetFPImage")),
        GetFPTemplate(l.Get<int32_t(int32_t, int32_t, int32_t, uint8_t*)>("GetFPTemplate")),
        Get_Version(l.Get<int32_t(int32_t, uint8_t*)>("Get_Version")),
        ImgData2BMP(l.Get<int32_t(const uint8_t*, const char*)>("ImgData2BMP")),
        IssueAccessControlFPCard(
            l.Get<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                "IssueAccessControlFPCard")),
        IssueFPCard(l.Get<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t)>("IssueFPCard")),
        IssueFPCardByTemplate(
            l.Get<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*)>(
                "IssueFPCardByTemplate")),
        IssueFPCardGetTemplate(
            l.Get<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*)>(
                "IssueFPCardGetTemplate")),
        MatchFinger(l.Get<int32_t(const uint8_t*, const uint8_t*, int32_t)>("MatchFinger")),
        PopCard(l.Get<int32_t(int32_t, int32_t)>("PopCard")),
        ReadCard(l.Get<CardData<uint8_t*>>("ReadCard")),
        ReadCardId(l.Get<int32_t(int32_t, uint8_t*)>("ReadCardId")),
        ReadCardType(l.Get<int32_t(int32_t, uint16_t*)>("ReadCardType")),
        ReadTemplateBuffer(l.Get<int32_t(int32_t, uint8_t*)>("ReadTemplateBuffer")),
        ReaderBeep(l.Get<int32_t(int32_t, int32_t)>("ReaderBeep")),
        SetHookWindow(l.Get<int32_t(int32_t, HookWindow)>("SetHookWindow")),
        UploadFPTemplate(l.Get<int32_t(int32_t, uint8_t*)>("UploadFPTemplate")),
        VerifyFPCard(l.Get<int32_t(int32_t, int32_t, int32_t)>("VerifyFPCard")),
        VerifyFingerprint(l.Get<int32_t(int32_t, int32_t)>("VerifyFingerprint")),
        VerifyFingerprintByTemplate(
            l.Get<int32_t(int32_t, int32_t, const uint8_t*)>("VerifyFingerprintByTemplate")),
        WriteCard(l.Get<CardData<const uint8_t*>>("WriteCard")),
        WriteTemplateBuffer(l.Get<int32_t(int32_t, const uint8_t*)>("WriteTemplateBuffer")) {}

  // ReadCard and WriteCard differ only in the last pointer, which is const where the library takes
  // data from the caller. Seven arguments of 4 bytes make the 28 listed for both in
  // ExportsScenario.
  template <typename Data>
  using CardData = int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, Data);

  ExportPointer<int32_t(int32_t)>::Type CheckDevice;
  ExportPointer<int32_t(int32_t, int32_t)>::Type CheckFPCardTemplate;
  ExportPointer<int32_t(int32_t, const uint8_t*)>::Type DownPassword;
  ExportPointer<int32_t(int32_t, int32_t)>::Type EraseFPCard;
  ExportPointer<int32_t(int32_t)>::Type GenFPCharacter;
  ExportPointer<int32_t(int32_t)>::Type GenFPTemplate;
  ExportPointer<int32_t(int32_t, int32_t, uint8_t*)>::Type GetFPCardTemplate;
  ExportPointer<int32_t(int32_t, uint8_t*)>::Type GetFPCharacter;
  ExportPointer<int32_t(uint8_t*, int32_t*)>::Type GetFPImage;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, uint8_t*)>::Type GetFPTemplate;
  ExportPointer<int32_t(int32_t, uint8_t*)>::Type Get_Version;
  ExportPointer<int32_t(const uint8_t*, const char*)>::Type ImgData2BMP;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>::Type
      IssueAccessControlFPCard;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t)>::Type IssueFPCard;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*)>::Type
      IssueFPCardByTemplate;
  ExportPointer<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*)>::Type
      IssueFPCardGetTemplate;
  ExportPointer<int32_t(const uint8_t*, const uint8_t*, int32_t)>::Type MatchFinger;
  ExportPointer<int32_t(int32_t, int32_t)>::Type PopCard;
  ExportPointer<CardData<uint8_t*>>::Type ReadCard;
  ExportPointer<int32_t(int32_t, uint8_t*)>::Type ReadCardId;
  ExportPointer<int32_t(int32_t, uint16_t*)>::Type ReadCardType;
  ExportPointer<int32_t(int32_t, uint8_t*)>::Type ReadTemplateBuffer;
  ExportPointer<int32_t(int32_t, int32_t)>::Type ReaderBeep;
  // A window handle on Windows and a function pointer elsewhere. Either way it is one pointer, and
  // nullptr removes the hook.
  ExportPointer<int32_t(int32_t, HookWindow)>::Type SetHookWindow;
  ExportPointer<int32_t(int32_t, uint8_t*)>::Type UploadFPTemplate;
  ExportPointer<int32_t(int32_t, int32_t, int32_t)>::Type VerifyFPCard;
  ExportPointer<int32_t(int32_t, int32_t)>::Type VerifyFingerprint;
  ExportPointer<int32_t(int32_t, int32_t, const uint8_t*)>::Type VerifyFingerprintByTemplate;
  ExportPointer<CardData<const uint8_t*>>::Type WriteCard;
  ExportPointer<int32_t(int32_t, const uint8_t*)>::Type WriteTemplateBuffer;
};

// 24 hexadecimal digits, so 12 bytes, which agrees with the 12 expected from ps. The buffer given
// to getps has 25 characters, to leave room for the closing NUL.
constexpr const char* kHotel = "0123456789ABCDEF01234567";
constexpr uint8_t kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// One past the highest COM port that tessera-tool accepts. The tessera calls given this port are
// expected to end in kPortFailed.
constexpr int32_t kNoSuchPort = 33;
// No test links a simulator to COM29: Wine finds nothing behind it.
constexpr int32_t kNoReaderPort = 29;
// Result codes the calls below are expected to give.
constexpr int32_t kOk = 0, kRefused = 1, kPortFailed = 4, kBlankCard = 7, kBadBlockData = 14;
constexpr int32_t kNoMatch = 56;
// The first two tell a reader that says nothing from one whose answer is damaged. kNotReady covers
// both cases for CheckDevice and for calls that start with a handshake. kNoTemplate is what
// checking a card gives after its template was erased.
constexpr int32_t kNoReply = 82, kBadReply = 83, kNoTemplate = 84, kNotReady = 86;
// The simulated reader's status for a finger that does not match the template buffer.
constexpr int32_t kFingerNoMatch = 0x32;
// The template calls take a bare pointer with no length, so every buffer handed to them has to be
// this large.
constexpr size_t kTemplateBytes = 256;
constexpr int32_t kProxUsbNotOpen = -2;
// The first is for card calls made before a successful Init, the second for an Init whose encoder
// does not answer.
constexpr int32_t kLockCoreNotOpen = 0x101, kLockCoreNoEncoder = 0x105;

// ---- Scenarios.

// dactyl's calls that need no reader, or find none: only the low 16 bits of a port count, the
// USB-only calls refuse a serial port untouched, and with no reader driver or HID reader present
// the USB path fails at once.
void ReaderCallsWithoutReader(const Dactyl& d, std::vector<uint8_t>& image) {
  // 0x10007 keeps its low 16 bits, 7. 300 comes back whole, so more than 8 bits count, and 0xFFFF
  // comes back as -1, the same 16 bits read as a signed number.
  Expect("SetHookWindow(0x10007)", Call("SetHookWindow", d.SetHookWindow, 0x10007, nullptr), 7);
  Expect("SetHookWindow(300)", Call("SetHookWindow", d.SetHookWindow, 300, nullptr), 300);
  Expect("SetHookWindow(0xFFFF)", Call("SetHookWindow", d.SetHookWindow, 0xFFFF, nullptr), -1);
  // 0x10000 has low 16 bits of 0 and so stands for port 0. These ports are expected to give kOk
  // with no reader attached, so that result does not prove that a reader is there.
  for (const int32_t port : {0, 255, 0x10000}) {
    Expect("CheckDevice(" + std::to_string(port) + ")", Call("CheckDevice", d.CheckDevice, port),
           kOk);
  }
  // Filled with a recognisable byte so that a write by the refused UploadFPTemplate would show:
  // the transcript says "untouched" only if all 256 bytes are still 0xA5.
  std::vector<uint8_t> templ(kTemplateBytes, 0xA5);
  Expect("GenFPCharacter(255)", Call("GenFPCharacter", d.GenFPCharacter, 255), kPortFailed);
  Expect("GenFPTemplate(1)", Call("GenFPTemplate", d.GenFPTemplate, 1), kPortFailed);
  Expect("UploadFPTemplate(0x10005)",
         Call("UploadFPTemplate", d.UploadFPTemplate, 0x10005, templ.data()), kPortFailed, [&] {
           return templ == std::vector<uint8_t>(kTemplateBytes, 0xA5) ? " untouched" : " written";
         });
  // Expected to succeed although nothing is on port 29. The eight bytes go into the transcript, so
  // a difference between the builds in what is left there shows up.
  uint8_t version[8] = {};
  Expect("Get_Version(29)", Call("Get_Version", d.Get_Version, kNoReaderPort, version), kOk,
         [&] { return Spaced(Hex(version, sizeof version)); });
  Expect("ReaderBeep(0)", Call("ReaderBeep", d.ReaderBeep, 0, 1), kPortFailed);
  Expect("ReaderBeep(255)", Call("ReaderBeep", d.ReaderBeep, 255, 1), kPortFailed);
  Expect("GenFPTemplate(0)", Call("GenFPTemplate", d.GenFPTemplate, 0), kPortFailed);
  // Starts at -1, a length no image has, so the transcript tells whether the failed call set it.
  int32_t length = -1;
  Expect("GetFPImage", Call("GetFPImage", d.GetFPImage, image.data(), &length), kPortFailed,
         [&] { return " length " + std::to_string(length); });
  uint8_t card_id[4] = {};
  Expect("ReadCardId(29)", Call("ReadCardId", d.ReadCardId, kNoReaderPort, card_id), kPortFailed);
  // The same result as with a buffer: the port fails before the null pointer could matter.
  Expect("ReadCardId(29, null)", Call("ReadCardId", d.ReadCardId, kNoReaderPort, nullptr),
         kPortFailed);
  const uint8_t password[6] = {1, 2, 3, 4, 5, 6};
  Expect("DownPassword(29)", Call("DownPassword", d.DownPassword, kNoReaderPort, password),
         kPortFailed);
}

// Each library exports its names undecorated and nothing under a decorated name.
void CheckNames(const Library& library, const std::vector<std::pair<std::string, int>>& names) {
  // argument_bytes is what 32-bit stdcall decoration appends to a name. ReadData has five
  // arguments, so ReadData@20 and _ReadData@20 must both be absent. A failure does not stop the
  // loop, so one run lists all the wrong names of a library.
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
  // Runs first because the argument check in each later Call depends on this counter.
  CheckTheStackCheck();
#endif
  const Library tessera_dll(LibraryFile("tessera"));
  const Library lockcore_dll(LibraryFile("LockCore"));
  const Library proxusb_dll(LibraryFile("ProxUsb"));
  const Library dactyl_dll(LibraryFile("dactyl"));
  // Each number is four times the export's argument count, pointers included: the eight arguments
  // of IssueOHCard give 32. It serves just to build the decorated names that must not be found, so
  // it has to follow any change of a signature.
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
  CheckNames(dactyl_dll, {{"CheckDevice", 4},
                          {"CheckFPCardTemplate", 8},
                          {"DownPassword", 8},
                          {"EraseFPCard", 8},
                          {"GenFPCharacter", 4},
                          {"GenFPTemplate", 4},
                          {"GetFPCardTemplate", 12},
                          {"GetFPCharacter", 8},
                          {"GetFPImage", 8},
                          {"GetFPTemplate", 16},
                          {"Get_Version", 8},
                          {"ImgData2BMP", 8},
                          {"IssueAccessControlFPCard", 28},
                          {"IssueFPCard", 20},
                          {"IssueFPCardByTemplate", 24},
                          {"IssueFPCardGetTemplate", 24},
                          {"MatchFinger", 12},
                          {"PopCard", 8},
                          {"ReadCard", 28},
                          {"ReadCardId", 8},
                          {"ReadCardType", 8},
                          {"ReadTemplateBuffer", 8},
                          {"ReaderBeep", 8},
                          {"SetHookWindow", 8},
                          {"UploadFPTemplate", 8},
                          {"VerifyFPCard", 12},
                          {"VerifyFingerprint", 8},
                          {"VerifyFingerprintByTemplate", 12},
                          {"WriteCard", 28},
                          {"WriteTemplateBuffer", 8}});

  const Tessera t(tessera_dll);
  Expect("ps", Call("ps", t.ps, kHotel), 12);
  char hotel[25] = {};
  Expect("getps", Call("getps", t.getps, hotel), kOk, [&] { return Spaced(hotel); });
  // SetSector and SetKeyMode answer with the value they were given. The second call of each pair
  // puts 0 back for the calls that follow.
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
  // Ending a session that was never started is expected to succeed, while the four card calls
  // after it must answer kLockCoreNotOpen.
  Expect("EndSession", Call("EndSession", l.EndSession), kOk);
  char texts[6][51] = {};
  int32_t numbers[4] = {};
  Expect("ReadCard",
         Call("ReadCard", l.ReadCard, texts[0], texts[1], texts[2], texts[3], texts[4], 0, 0,
              texts[5], &numbers[0], &numbers[1], &numbers[2], &numbers[3]),
         kLockCoreNotOpen);
  int64_t card_number = 0;
  // The 24 digits are two times of 12 digits each: 2025-01-01 12:00 and 2025-01-02 12:00.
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
  // A refusal with a code of its own, different from the one SilentScenario expects for an encoder
  // that does not answer.
  Expect("Init(port 7)", Call("Init", l.Init, 30, "(local)", "Interface", 7, 0, 5), 0x102);

  const ProxUsb p(proxusb_dll);
  // These calls come before OpenRFDevice on purpose, so they show the not-open result. Opening
  // then fails with -1, and closing is still expected to give kOk with nothing open.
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
  // Two identical blank templates must not count as a match, so equal bytes alone are not enough.
  const std::vector<uint8_t> empty(256, 0);
  Expect("MatchFinger", Call("MatchFinger", d.MatchFinger, empty.data(), empty.data(), 3),
         kNoMatch);
  // 256 times 288 is 73728 bytes. The pattern repeats every 251 bytes, so a line of 256 starts 5
  // higher than the one before it and neighbouring lines differ.
  std::vector<uint8_t> image(256 * 288);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
  // The picture is written to the working directory and read back for its size once the call has
  // returned. The same image buffer then serves as the output of GetFPImage.
  Expect("ImgData2BMP", Call("ImgData2BMP", d.ImgData2BMP, image.data(), "driver.bmp"), kOk, [] {
    return Spaced(std::to_string(FileContent("driver.bmp").size()).c_str()) + " bytes";
  });
  ReaderCallsWithoutReader(d, image);
}

// The guest-card round a front-desk program makes, then the raw block and encoder calls, then
// LockCore's card calls on the same encoder.
void CardsScenario(int32_t port) {
  const Library tessera_dll(LibraryFile("tessera"));
  const Tessera t(tessera_dll);
  const std::string on = "(" + std::to_string(port) + ")";
  // These three calls take no port and so need no encoder; they come first so that the card calls
  // below run with the hotel, sector and key mode they set.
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
  // Set to -1 so that a mode of 0 in the transcript must have come from the call.
  int32_t mode = -1, value = -1;
  Expect("ReadOHCard" + on, Call("ReadOHCard", t.ReadOHCard, text, &mode, &value, port), kOk,
         [&] { return Spaced(text) + " mode " + std::to_string(mode); });
  // Rewrites the card issued above with a later period: the end moves from 22 to 23 August.
  Expect("ChangeOHGuest" + on,
         Call("ChangeOHGuest", t.ChangeOHGuest, "800000", "0001", "00", "200808191415200808231200",
              extra, port),
         kOk);
  // getno fills this text and canc gets it unchanged, so the card is cancelled under the number
  // just read from it. The order of the two calls matters.
  char number[35] = {};
  Expect("getno" + on, Call("getno", t.getno, number, 0, 0, 0, port), kOk,
         [&] { return Spaced(number); });
  Expect("canc" + on, Call("canc", t.canc, number, 0, port), kOk);
  // The same read gave kOk before; kBlankCard now shows that canc really emptied the card and did
  // not merely report success.
  Expect("ReadOHCard" + on, Call("ReadOHCard", t.ReadOHCard, text, &mode, &value, port),
         kBlankCard);
  // Unlike InitCard, this call is expected to be refused by the encoder, so kRefused is the good
  // outcome here.
  Expect("UninitCard" + on, Call("UninitCard", t.UninitCard, 0x0B, 1, port), kRefused);

  // The call takes seven bytes before the data, here a 0 and six times 0xFF, so the 32 bytes to be
  // written begin at offset 7.
  uint8_t write[7 + 32] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Every byte a line could mistake for control: flags, escapes, XON/XOFF, CR, LF, NUL.
  const uint8_t awkward[] = {0x7E, 0x7D, 0x11, 0x13, 0x0D, 0x0A, 0x00, 0x5E, 0x5D, 0xFF};
  // The ten values repeat, so the 32 bytes hold three full rounds and the first two values again.
  for (size_t i = 0; i < 32; ++i) write[7 + i] = awkward[i % sizeof awkward];
  // 3 * 256 + 1 is 769. The low byte counts blocks of 16 bytes: this writes 32 bytes from block 1,
  // and the read below takes 48 bytes from block 0.
  Expect("WriteData" + on, Call("WriteData", t.WriteData, 0, 3 * 256 + 1, 32, write, port), kOk);
  // Carries the same seven leading bytes into the call, and the data comes back over them from
  // offset 0.
  uint8_t read[48] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const int32_t read_result =
      Expect("ReadData" + on, Call("ReadData", t.ReadData, 0, 3 * 256 + 0, 48, read, port), kOk);
  transcript << "  blocks " << Hex(read, sizeof read) << "\n";
  // The read starts one block earlier than the write, so the written bytes begin 16 bytes into it:
  // read[16] to read[47] must equal write[7] to write[38]. A failed read is already reported by
  // Expect and is not compared.
  if (read_result == kOk && !std::equal(read + 16, read + 48, write + 7)) {
    Fail("ReadData does not give back what WriteData wrote");
  }
  // 8 bytes are half a block, which the library must refuse with a code of its own.
  Expect("ReadData(8 bytes)" + on, Call("ReadData", t.ReadData, 0, 3 * 256, 8, read, port),
         kBadBlockData);
  Expect("PopCard" + on, Call("PopCard", t.PopCard, port), kOk);

  const Library lockcore_dll(LibraryFile("LockCore"));
  const LockCore l(lockcore_dll);
  // The LockCore calls below need this to succeed; without a session they would all give
  // kLockCoreNotOpen.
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
  // Runs on the card NewKey wrote, and the number it leaves in card_number is the one used for
  // erasing.
  Expect("DupKey",
         Call("DupKey", l.DupKey, "0101", 0, "202501011200202501021200", "Guest", 0, 1, 0,
              &card_number, 0, 0, 0, ""),
         kOk, [&] { return " card " + std::to_string(card_number); });
  int32_t erased = 0;
  // A number that is not the card's must be refused and the card left as it is, or the call after
  // it would have nothing to erase. This relies on the card's number not being 1.
  Expect("EraseCard(wrong number)", Call("EraseCard", l.EraseCard, 1, 0, 0, &erased), 0x109);
  // card_number has 64 bits and EraseCard takes 32, so the cast keeps the low half.
  Expect("EraseCard",
         Call("EraseCard", l.EraseCard, static_cast<int32_t>(card_number), 0, 0, &erased), kOk,
         [&] { return " erased " + std::to_string(erased); });
  Expect("EndSession", Call("EndSession", l.EndSession), kOk);
}

// rdr reports through files in the working directory and not through its arguments. A file that is
// missing or empty is left out of the transcript without a failure, and one left from an earlier
// run would be printed as if new, so each run needs a clean directory.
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

// tessera gives kPortFailed here just as for a port that does not exist, while LockCore has a
// separate code for a missing encoder.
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

// ---- The reader.

// The template file `name` in the working directory.
std::vector<uint8_t> TemplateFile(const char* name) {
  // A missing or wrongly sized file counts as a failure, but the content is still cut or filled
  // with zeros to 256 bytes, so the calls that get its address never read past the end.
  std::string content = FileContent(name);
  if (content.size() != kTemplateBytes) Fail(std::string(name) + " is not a template file");
  content.resize(kTemplateBytes);
  return {content.begin(), content.end()};
}

// A template as the transcript shows it: the file it equals, or its first bytes.
std::string Described(const std::vector<uint8_t>& templ) {
  // All 256 bytes have to agree for a file's name to be shown. Otherwise the first eight bytes
  // appear in hexadecimal, so `templ` must hold at least eight.
  for (const char* name : {"finger.tpl", "other.tpl"}) {
    if (templ == TemplateFile(name)) return Spaced(name);
  }
  return Spaced(Hex(templ.data(), 8)) + "...";
}

// What the hook windows were shown since the last look, and forgets it. Frames of calls with a
// handshake carry the reader's tick count, which differs from run to run: only the messages of
// those are shown, the bytes of the others in full.
std::string TakeShown(bool with_bytes) {
  std::string text;
  for (const Shown& s : shown) {
    text += s.message == kFrameSent ? " sent" : " received";
    if (with_bytes) text += Spaced(Hex(s.bytes.data(), s.bytes.size()));
  }
  // Emptied after each look, so the next line shows its own messages. A call whose Expect does not
  // look here leaves its messages to the next one that does.
  shown.clear();
  return text.empty() ? " nothing shown" : text;
}

// Every serial call of the library on a reader with a card in its field and, on its sensor, the
// finger of finger.tpl; its hook window on this port only.
void ReaderScenario(int32_t port) {
  const Library dactyl_dll(LibraryFile("dactyl"));
  const Dactyl d(dactyl_dll);
  // Declared after the library, and alive until the scenario ends, so the window outlasts all the
  // calls that may send to it.
  const HookWindowThread hook;
  const std::string on = "(" + std::to_string(port) + ")";
  const std::vector<uint8_t> finger = TemplateFile("finger.tpl");
  const std::vector<uint8_t> other = TemplateFile("other.tpl");
  // `full` is for CheckDevice and ReaderBeep, whose frames are the same in every run; `messages`
  // is for the others.
  const auto full = [] { return TakeShown(true); };
  const auto messages = [] { return TakeShown(false); };

  // The hook is first set on the neighbouring port, so the beep on this port should be followed by
  // "nothing shown".
  Expect("SetHookWindow(next port)",
         Call("SetHookWindow", d.SetHookWindow, port + 1, hook.window()), port + 1);
  Expect("ReaderBeep" + on, Call("ReaderBeep", d.ReaderBeep, port, 1), kOk, full);
  // Only the low 16 bits count, so this hooks `port` itself and returns it. From here on the calls
  // should show their frames.
  Expect("SetHookWindow(0x10000 + port)",
         Call("SetHookWindow", d.SetHookWindow, 0x10000 + port, hook.window()), port);
  Expect("CheckDevice" + on, Call("CheckDevice", d.CheckDevice, port), kOk, full);
  Expect("ReaderBeep" + on, Call("ReaderBeep", d.ReaderBeep, port, 0x55), kOk, full);
  // The library gets eight bytes of room, of which the first four are printed.
  uint8_t version[8] = {};
  Expect("Get_Version" + on, Call("Get_Version", d.Get_Version, port, version), kOk,
         [&] { return Spaced(Hex(version, 4)) + messages(); });
  uint16_t card_type = 0;
  Expect("ReadCardType" + on, Call("ReadCardType", d.ReadCardType, port, &card_type), kOk,
         [&] { return Spaced(std::to_string(card_type)) + messages(); });
  const uint8_t password[6] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
  Expect("DownPassword" + on, Call("DownPassword", d.DownPassword, port, password), kOk, messages);
  uint8_t card_id[4] = {};
  Expect("ReadCardId" + on, Call("ReadCardId", d.ReadCardId, port, card_id), kOk,
         [&] { return Spaced(Hex(card_id, sizeof card_id)) + messages(); });

  // The values run from 0x70 to 0x7F, all different, so a shifted or shortened block would not
  // compare equal.
  uint8_t data[16];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(0x70 + i);
  Expect("WriteCard" + on, Call("WriteCard", d.WriteCard, port, 3, 1, 16, 0, kFactoryKey, data),
         kOk, messages);
  uint8_t read[16] = {};
  Expect("ReadCard" + on, Call("ReadCard", d.ReadCard, port, 3, 1, 16, 0, kFactoryKey, read), kOk,
         [&] { return Spaced(Hex(read, sizeof read)) + messages(); });
  if (!std::equal(read, read + 16, data)) Fail("ReadCard does not give back what WriteCard wrote");

  // One buffer for all the template calls below. `got` holds it by reference and so describes what
  // the latest call put there.
  std::vector<uint8_t> templ(kTemplateBytes);
  const auto got = [&] { return Described(templ) + messages(); };
  Expect("GetFPTemplate" + on, Call("GetFPTemplate", d.GetFPTemplate, port, 0, 0, templ.data()),
         kOk, got);
  // Cleared so that the template left by GetFPTemplate cannot pass for the answer of
  // ReadTemplateBuffer.
  std::fill(templ.begin(), templ.end(), 0);
  Expect("ReadTemplateBuffer" + on,
         Call("ReadTemplateBuffer", d.ReadTemplateBuffer, port, templ.data()), kOk, got);
  Expect("GetFPCharacter" + on, Call("GetFPCharacter", d.GetFPCharacter, port, templ.data()), kOk,
         got);
  // Puts the other finger's template in the reader's buffer, so the VerifyFingerprint that follows
  // must fail. The call after that brings finger.tpl along and must succeed with the same finger
  // on the sensor.
  Expect("WriteTemplateBuffer" + on,
         Call("WriteTemplateBuffer", d.WriteTemplateBuffer, port, other.data()), kOk, messages);
  Expect("VerifyFingerprint" + on, Call("VerifyFingerprint", d.VerifyFingerprint, port, 0),
         kFingerNoMatch, messages);
  Expect("VerifyFingerprintByTemplate" + on,
         Call("VerifyFingerprintByTemplate", d.VerifyFingerprintByTemplate, port, 0, finger.data()),
         kOk, messages);

  // The card calls from here on depend on each other. The template is issued, found, read and
  // verified, then erased, after which the same check must give kNoTemplate.
  Expect("IssueFPCard" + on, Call("IssueFPCard", d.IssueFPCard, port, 0, 0, 2, 3), kOk, messages);
  Expect("CheckFPCardTemplate" + on, Call("CheckFPCardTemplate", d.CheckFPCardTemplate, port, 2),
         kOk, messages);
  Expect("GetFPCardTemplate" + on,
         Call("GetFPCardTemplate", d.GetFPCardTemplate, port, 2, templ.data()), kOk, got);
  Expect("VerifyFPCard" + on, Call("VerifyFPCard", d.VerifyFPCard, port, 2, 0), kOk, messages);
  Expect("EraseFPCard" + on, Call("EraseFPCard", d.EraseFPCard, port, 2), kOk, messages);
  Expect("CheckFPCardTemplate" + on, Call("CheckFPCardTemplate", d.CheckFPCardTemplate, port, 2),
         kNoTemplate, messages);
  // Issues from other.tpl instead of the sensor, so the next read of the card should be described
  // as other.tpl, not finger.tpl.
  Expect("IssueFPCardByTemplate" + on,
         Call("IssueFPCardByTemplate", d.IssueFPCardByTemplate, port, 0, 0, 2, 3, other.data()),
         kOk, messages);
  Expect("GetFPCardTemplate" + on,
         Call("GetFPCardTemplate", d.GetFPCardTemplate, port, 2, templ.data()), kOk, got);
  // Cleared because the buffer still holds the template read from the card; what is described next
  // must come from the issuing call.
  std::fill(templ.begin(), templ.end(), 0);
  Expect("IssueFPCardGetTemplate" + on,
         Call("IssueFPCardGetTemplate", d.IssueFPCardGetTemplate, port, 0, 0, 2, 3, templ.data()),
         kOk, got);
  Expect("IssueAccessControlFPCard" + on,
         Call("IssueAccessControlFPCard", d.IssueAccessControlFPCard, port, 0, 0, 2, 3, 0x12, 0x34),
         kOk, messages);
  Expect("PopCard" + on, Call("PopCard", d.PopCard, port, 0), kOk, messages);

  // With the hook removed the beep still has to work, and the transcript should say "nothing
  // shown".
  Expect("SetHookWindow(null)" + on, Call("SetHookWindow", d.SetHookWindow, port, nullptr), port);
  Expect("ReaderBeep" + on, Call("ReaderBeep", d.ReaderBeep, port, 1), kOk, full);
}

// A reader that never answers (`garbled` false) or answers with a wrong checksum: the results a
// caller sees, and the frames shown.
void BrokenReaderScenario(int32_t port, bool garbled) {
  const Library dactyl_dll(LibraryFile("dactyl"));
  const Dactyl d(dactyl_dll);
  const HookWindowThread hook;
  const std::string on = "(" + std::to_string(port) + ")";
  const auto full = [] { return TakeShown(true); };
  Expect("SetHookWindow" + on, Call("SetHookWindow", d.SetHookWindow, port, hook.window()), port);
  // The result is kNotReady whether the reader is silent or garbled; the beep and the card id
  // below tell the two apart.
  Expect("CheckDevice" + on, Call("CheckDevice", d.CheckDevice, port), kNotReady, full);
  // A wrong checksum gives 83 and silence gives 82.
  const int32_t failed = garbled ? kBadReply : kNoReply;
  Expect("ReaderBeep" + on, Call("ReaderBeep", d.ReaderBeep, port, 1), failed, full);
  uint8_t card_id[4] = {};
  Expect("ReadCardId" + on, Call("ReadCardId", d.ReadCardId, port, card_id), failed, full);
  std::vector<uint8_t> templ(kTemplateBytes);
  // A failed handshake reads as a reader that is not ready.
  Expect("GetFPTemplate" + on, Call("GetFPTemplate", d.GetFPTemplate, port, 0, 0, templ.data()),
         kNotReady, [] { return TakeShown(false); });
}

}  // namespace

// Exit status 0 means all results were as expected, 1 that Fail was called or a library or export
// was missing, and 2 that the command line was not understood.
int main(int argc, char** argv) {
#if defined(_WIN32)
  // The transcript is compared byte for byte with the Linux one: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::string scenario = argc > 1 ? argv[1] : "";
  // atoi gives 0 for text that is not a number. The scenarios that use the port also test argc, so
  // a missing PORT leads to the usage text and not to a run on port 0.
  const int32_t port = argc > 2 ? static_cast<int32_t>(std::atoi(argv[2])) : 0;
  if (scenario == "exports") {
    ExportsScenario();
  } else if (scenario == "cards" && argc > 2) {
    CardsScenario(port);
  } else if (scenario == "dump" && argc > 2) {
    DumpScenario(port);
  } else if (scenario == "silent" && argc > 2) {
    SilentScenario(port);
  } else if (scenario == "reader" && argc > 2) {
    ReaderScenario(port);
  } else if (scenario == "reader-silent" && argc > 2) {
    BrokenReaderScenario(port, false);
  } else if (scenario == "reader-garbled" && argc > 2) {
    BrokenReaderScenario(port, true);
  } else {
    std::fprintf(stderr,
                 "usage: dll_driver exports | cards PORT | dump PORT | silent PORT | reader PORT |"
                 " reader-silent PORT | reader-garbled PORT\n");
    return 2;
  }
  transcript.flush();
  return failures == 0 ? 0 : 1;
}
