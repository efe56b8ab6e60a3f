// kscloud for C++ hosts: owners over the interface of kscloud.h.
//
// Header-only, C++17 and later, with or without exceptions: no function here throws, and every
// result says how it went ([[nodiscard]]). Nothing of it crosses the module's boundary, so the
// binary interface and the slot tables are those of kscloud.h, whatever the host's compiler.
//
//     auto module = kscloud::Module::LoadBesideExecutable();      // Result<Module>
//     auto plugin = module->CreatePlugin();                         // Result<Plugin>
//     std::error_code bound = plugin->Init(host_value);
//     auto session = plugin->CreateSession();                       // Result<Session>
//     auto request = session->CreateRequest();                      // Result<Request>
//     request->SetService("echo"); request->AddText("hello");       // each gives an error_code
//     auto response = session->Ask(*request);                       // Result<Response>
//     for (kscloud::Bytes answer : *response) { ... }
//
// Each owner gives back what it holds when it goes, in the order the module needs: a response
// through FreeResponse, a request through DestroyRequest, a session through Release, the plug-in
// object through Uninit (when bound) and KsDestroyObject, the module by unloading it. Owners are
// move-only; an owner that was moved from, or default-made, holds nothing and frees nothing.
//
// The order between owners is the host's to keep: every request and response of a session goes
// before the session, every session (and with it every pending asynchronous ask) before its
// plug-in object is uninitialised or destroyed, every plug-in object before its module. A build
// with KSCLOUD_CHECK_OWNERSHIP set to 1 (the default without NDEBUG) reports a breach where it
// happens, through KSCLOUD_REPORT_BREACH(text), which writes the text and aborts unless the host
// defines it otherwise.
//
// Init, Uninit and the destruction of plug-in objects run one at a time, while no other thread
// uses the module. Sessions may be used from any thread at once; a request by one thread at a
// time.
#ifndef KSCLOUD_KSCLOUD_HPP
#define KSCLOUD_KSCLOUD_HPP

#include <kscloud/kscloud.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#ifndef KSCLOUD_CHECK_OWNERSHIP
#ifdef NDEBUG
#define KSCLOUD_CHECK_OWNERSHIP 0
#else
#define KSCLOUD_CHECK_OWNERSHIP 1
#endif
#endif

#ifndef KSCLOUD_REPORT_BREACH
#define KSCLOUD_REPORT_BREACH(text) (std::fprintf(stderr, "kscloud: %s\n", text), std::abort())
#endif

namespace kscloud {

// The module's file as a package installs it and as the build lays it out.
#if defined(_WIN32)
inline constexpr const char* kModuleFile = "kscloud.dll";
#else
inline constexpr const char* kModuleFile = "libkscloud.so.1";
#endif

// ---- errors ---------------------------------------------------------------------------------

// The SDK's own failures, in SdkCategory().
enum class Errc : int {
    kNoSession = 1,      // CreateSession gave no session
    kNoRequest = 2,      // CreateRequest gave no request
    kRefused = 3,        // the module refused a question
    kEmptyQuestion = 4,  // a question of no bytes
    kTooLong = 5,        // a text or a block whose size does not fit the module's 32-bit lengths
    kEmbeddedNul = 6,    // a service name with a NUL inside, which the module would cut there
    kNoMemory = 7,       // no memory for the SDK's own part of a call
};

namespace detail {

// Text of a code that no table names.
inline std::string Numbered(const char* what, int code) {
    return std::string(what) + " " + std::to_string(code);
}

struct CodeText {
    int code;
    const char* text;
};

template <std::size_t N>
std::string Lookup(const CodeText (&table)[N], int code, const char* otherwise) {
    for (const CodeText& entry : table) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return Numbered(otherwise, code);
}

// The Windows codes of KsCreateObject and Init. Init passes the loader's own code on when the
// client library cannot be bound: the common ones are named here.
class PluginCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kscloud.plugin"; }
    std::string message(int code) const override {
        static constexpr CodeText kTexts[] = {
            {0, "success"},
            {2, "the client library's file was not found (ERROR_FILE_NOT_FOUND)"},
            {3, "the client library's folder was not found (ERROR_PATH_NOT_FOUND)"},
            {5, "the client library's file cannot be read (ERROR_ACCESS_DENIED)"},
            {8, "not enough memory (ERROR_NOT_ENOUGH_MEMORY)"},
            {87, "a null argument or a wrong identity (ERROR_INVALID_PARAMETER)"},
            {126, "no client library was found, or a library it depends on is missing (ERROR_MOD_NOT_FOUND)"},
            {127, "the client library lacks one of its nine entry points (ERROR_PROC_NOT_FOUND)"},
            {193, "the client library's file is not a loadable library (ERROR_BAD_EXE_FORMAT)"},
            {206, "the client library's path is too long (ERROR_FILENAME_EXCED_RANGE)"},
            {632, "a wrong object name, or no memory for the object (ERROR_NOINTERFACE)"},
            {1247, "the object was bound already, and is now unbound (ERROR_ALREADY_INITIALIZED)"},
        };
        return Lookup(kTexts, code, "Windows error");
    }
};

// A session's results: its own three codes, and the client library's codes passed through.
class SessionCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kscloud.session"; }
    std::string message(int code) const override {
        static constexpr CodeText kTexts[] = {
            {0, "success"},
            {KS_ASK_UNBOUND, "the session is unbound: its plug-in object was uninitialised"},
            {KS_ASK_NO_RESPONSE_ADDRESS, "no address for the response"},
            {KS_ASK_NO_RECORD, "no request, or the module failed to read it"},
        };
        return Lookup(kTexts, code, "the client library's own code");
    }
};

// Loading the module's file: the loader's codes on Windows, and the same codes for the same
// failures elsewhere.
class LoadCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kscloud.load"; }
    std::string message(int code) const override {
        static constexpr CodeText kTexts[] = {
            {0, "success"},
            {2, "the module's file was not found (ERROR_FILE_NOT_FOUND)"},
            {3, "the module's folder was not found (ERROR_PATH_NOT_FOUND)"},
            {5, "the module's file cannot be read (ERROR_ACCESS_DENIED)"},
            {8, "not enough memory (ERROR_NOT_ENOUGH_MEMORY)"},
            {87, "no path was given (ERROR_INVALID_PARAMETER)"},
            {126, "the module's file, or a library it needs, was not found (ERROR_MOD_NOT_FOUND)"},
            {127, "the file lacks KsCreateObject or KsDestroyObject (ERROR_PROC_NOT_FOUND)"},
            {193, "the file is not a module this host can load (ERROR_BAD_EXE_FORMAT)"},
            {206, "the path is too long (ERROR_FILENAME_EXCED_RANGE)"},
        };
        return Lookup(kTexts, code, "loader error");
    }
};

class SdkCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kscloud.sdk"; }
    std::string message(int code) const override {
        static constexpr CodeText kTexts[] = {
            {0, "success"},
            {static_cast<int>(Errc::kNoSession),
             "the module gave no session: the object is unbound, the name is not \"ivelion.1\", or the "
             "client library refused the session"},
            {static_cast<int>(Errc::kNoRequest), "the module had no memory for a request"},
            {static_cast<int>(Errc::kRefused), "the module refused the question (no memory)"},
            {static_cast<int>(Errc::kEmptyQuestion), "a question needs at least one byte"},
            {static_cast<int>(Errc::kTooLong), "the size does not fit the module's 32-bit lengths"},
            {static_cast<int>(Errc::kEmbeddedNul), "a service name cannot hold a NUL"},
            {static_cast<int>(Errc::kNoMemory), "not enough memory"},
        };
        return Lookup(kTexts, code, "kscloud SDK error");
    }
};

inline const PluginCategory kPluginCategory{};
inline const SessionCategory kSessionCategory{};
inline const LoadCategory kLoadCategory{};
inline const SdkCategory kSdkCategory{};

}  // namespace detail

// The codes of KsCreateObject and Init (Windows codes).
inline const std::error_category& PluginCategory() noexcept {
    return detail::kPluginCategory;
}
// The codes of Ask, SetOption and Stop: -1, -2, -3, and the client library's own.
inline const std::error_category& SessionCategory() noexcept {
    return detail::kSessionCategory;
}
// The codes of loading the module's file.
inline const std::error_category& LoadCategory() noexcept {
    return detail::kLoadCategory;
}
inline const std::error_category& SdkCategory() noexcept {
    return detail::kSdkCategory;
}

[[nodiscard]] inline std::error_code PluginError(uint32_t code) noexcept {
    return code == 0 ? std::error_code() : std::error_code(static_cast<int>(code), PluginCategory());
}
[[nodiscard]] inline std::error_code SessionError(int32_t code) noexcept {
    return code == 0 ? std::error_code() : std::error_code(code, SessionCategory());
}
[[nodiscard]] inline std::error_code make_error_code(Errc code) noexcept {
    return std::error_code(static_cast<int>(code), SdkCategory());
}

}  // namespace kscloud

namespace std {
template <>
struct is_error_code_enum<kscloud::Errc> : true_type {};
}  // namespace std

namespace kscloud {

// ---- results --------------------------------------------------------------------------------

// A value or the code of why there is none. Reading the value of a failed result is a breach
// (reported in a checking build); the value is then empty.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) noexcept : _value(std::move(value)) {}
    Result(std::error_code error) noexcept : _code(error.value()), _category(&error.category()) {
        if (!error) {
            _category = nullptr;
        }
    }
    Result(int code, const std::error_category& category) noexcept : _code(code), _category(&category) {}
    template <class E, class = std::enable_if_t<std::is_error_code_enum<E>::value>>
    Result(E error) noexcept : Result(std::error_code(make_error_code(error))) {}
    // The value made in place, for the SDK's owners: nothing is moved on the way out of a call.
    template <class... Arguments>
    explicit Result(std::in_place_t, Arguments&&... arguments) noexcept
        : _value(std::forward<Arguments>(arguments)...) {}

    explicit operator bool() const noexcept { return _category == nullptr; }
    bool ok() const noexcept { return _category == nullptr; }
    std::error_code error() const noexcept {
        return _category != nullptr ? std::error_code(_code, *_category) : std::error_code();
    }

    T& value() & noexcept { return Checked(), _value; }
    const T& value() const& noexcept { return Checked(), _value; }
    T&& value() && noexcept { return Checked(), std::move(_value); }
    T& operator*() & noexcept { return value(); }
    const T& operator*() const& noexcept { return value(); }
    T&& operator*() && noexcept { return std::move(*this).value(); }
    T* operator->() noexcept { return &value(); }
    const T* operator->() const noexcept { return &value(); }

private:
    void Checked() const noexcept {
        if (KSCLOUD_CHECK_OWNERSHIP && _category != nullptr) {
            KSCLOUD_REPORT_BREACH("the value of a failed result was read");
        }
    }

    T _value{};
    int _code = 0;
    const std::error_category* _category = nullptr;
};

// ---- byte views -----------------------------------------------------------------------------

namespace detail {
template <class E>
inline constexpr bool kIsByte = std::is_same_v<E, std::byte> || std::is_same_v<E, unsigned char> ||
                                std::is_same_v<E, char> || std::is_same_v<E, signed char>;
template <class C, class = void>
struct ContiguousBytes : std::false_type {};
template <class C>
struct ContiguousBytes<
    C, std::void_t<decltype(std::declval<const C&>().data()), decltype(std::declval<const C&>().size())>>
    : std::bool_constant<
          kIsByte<std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<const C&>().data())>>>> {};
}  // namespace detail

// A view of bytes that someone else owns: a question to add, or an answer of a response.
// Made from a pointer and a size, a byte array, or any contiguous range of bytes (std::string,
// std::vector<uint8_t>, std::array<std::byte, N>, std::span<const std::byte>, ...).
class Bytes {
public:
    constexpr Bytes() noexcept = default;
    Bytes(const void* data, std::size_t size) noexcept
        : _data(static_cast<const uint8_t*>(data)), _size(size) {}
    template <class E, std::size_t N,
              class = std::enable_if_t<detail::kIsByte<E> && !std::is_same_v<E, char>>>
    Bytes(const E (&array)[N]) noexcept : Bytes(array, N) {}
    template <class C, class = std::enable_if_t<detail::ContiguousBytes<C>::value &&
                                                !std::is_same_v<std::decay_t<C>, Bytes>>>
    Bytes(const C& range) noexcept : Bytes(range.data(), range.size()) {}

    const uint8_t* data() const noexcept { return _data; }
    std::size_t size() const noexcept { return _size; }
    bool empty() const noexcept { return _size == 0; }
    const uint8_t* begin() const noexcept { return _data; }
    const uint8_t* end() const noexcept { return _data + _size; }
    uint8_t operator[](std::size_t index) const noexcept { return _data[index]; }

    // The bytes as narrow text; one terminating NUL at the end is not part of it.
    std::string_view text() const noexcept {
        std::size_t size = _size;
        if (size > 0 && _data[size - 1] == 0) {
            --size;
        }
        return std::string_view(reinterpret_cast<const char*>(_data), size);
    }

    friend bool operator==(Bytes a, Bytes b) noexcept {
        return a._size == b._size && (a._size == 0 || std::memcmp(a._data, b._data, a._size) == 0);
    }
    friend bool operator!=(Bytes a, Bytes b) noexcept { return !(a == b); }

private:
    const uint8_t* _data = nullptr;
    std::size_t _size = 0;
};

// ---- ownership checks -----------------------------------------------------------------------

namespace detail {

inline constexpr bool kCheckOwnership = KSCLOUD_CHECK_OWNERSHIP != 0;

// What a checking build keeps of an owner that others depend on: how many of them live. It
// lives as long as the owner or any of them, whichever goes last, so that a breach is reported
// rather than read from freed memory. Held the same way in every build, so that the owners'
// layout does not depend on the checks.
struct Lifetime {
    std::atomic<long> refs{1};
    std::atomic<long> dependents{0};
};

inline void Unref(Lifetime* lifetime) noexcept {
    if (lifetime != nullptr && lifetime->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete lifetime;
    }
}

// Held by an owner that others depend on.
class Tracker {
public:
    Tracker() noexcept = default;
    static Tracker Make() noexcept {
        Tracker tracker;
        if (kCheckOwnership) {
            tracker._lifetime = new (std::nothrow) Lifetime;
        }
        return tracker;
    }
    Tracker(Tracker&& other) noexcept : _lifetime(std::exchange(other._lifetime, nullptr)) {}
    Tracker& operator=(Tracker&& other) noexcept {
        std::swap(_lifetime, other._lifetime);
        return *this;
    }
    ~Tracker() { Unref(_lifetime); }

    Lifetime* get() const noexcept { return _lifetime; }
    // Reports text when anything still depends on the owner.
    void ExpectNone(const char* text) const noexcept {
        if (kCheckOwnership && _lifetime != nullptr &&
            _lifetime->dependents.load(std::memory_order_acquire) != 0) {
            KSCLOUD_REPORT_BREACH(text);
        }
    }

private:
    Lifetime* _lifetime = nullptr;
};

// Held by an owner that depends on another: counted among the other's dependents while it lives.
class Link {
public:
    Link() noexcept = default;
    explicit Link(Lifetime* owner) noexcept : _owner(kCheckOwnership ? owner : nullptr) {
        if (kCheckOwnership && _owner != nullptr) {
            _owner->refs.fetch_add(1, std::memory_order_relaxed);
            _owner->dependents.fetch_add(1, std::memory_order_relaxed);
        }
    }
    Link(Link&& other) noexcept : _owner(std::exchange(other._owner, nullptr)) {}
    Link& operator=(Link&& other) noexcept {
        std::swap(_owner, other._owner);
        return *this;
    }
    ~Link() { Drop(); }

    Lifetime* owner() const noexcept { return _owner; }
    void Drop() noexcept {
        if (kCheckOwnership && _owner != nullptr) {
            _owner->dependents.fetch_sub(1, std::memory_order_release);
            Unref(std::exchange(_owner, nullptr));
        }
    }

private:
    Lifetime* _owner = nullptr;
};

// A breach of the use of an empty owner.
inline void ExpectHeld(const void* held, const char* text) noexcept {
    if (kCheckOwnership && held == nullptr) {
        KSCLOUD_REPORT_BREACH(text);
    }
}

}  // namespace detail

// ---- the loader ------------------------------------------------------------------------------
//
// The one part that differs by platform: opening a library by its full path, finding an export,
// closing it, and the folder of the host's executable. The module's dependencies are searched
// the way the module searches those of its client library: in the library's own folder and the
// system's folders, never in the current folder or PATH.

namespace detail {
struct Opened {
    void* handle;
    uint32_t error;  // a Windows code when handle is null
};
}  // namespace detail

}  // namespace kscloud

#if defined(_WIN32)
// The kernel32 functions the loader calls, declared as the Windows headers declare them: a host
// that includes those headers as well sees the same functions, and one that does not gets none
// of their macros (FreeModule, LoadLibrary, min, max, ...).
struct HINSTANCE__;
extern "C" {
__declspec(dllimport) HINSTANCE__* __stdcall LoadLibraryExW(const wchar_t* file, void* reserved,
                                                            unsigned long flags);
__declspec(dllimport) int __stdcall FreeLibrary(HINSTANCE__* module);
__declspec(dllimport) long long(__stdcall* __stdcall GetProcAddress(HINSTANCE__* module, const char* name))();
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) unsigned long __stdcall GetFullPathNameW(const wchar_t* file, unsigned long size,
                                                               wchar_t* buffer, wchar_t** part);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(HINSTANCE__* module, wchar_t* buffer,
                                                                 unsigned long size);
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned int page, unsigned long flags,
                                                        const char* text, int bytes, wchar_t* wide,
                                                        int units);
}

namespace kscloud::detail {

inline constexpr unsigned long kSearchDllLoadDir = 0x00000100;   // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
inline constexpr unsigned long kSearchDefaultDirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
inline constexpr unsigned int kUtf8CodePage = 65001;             // CP_UTF8
inline constexpr unsigned long kOnlyValidUtf8 = 0x00000008;      // MB_ERR_INVALID_CHARS
inline constexpr unsigned long kShortPath = 260;                 // MAX_PATH

inline Opened OpenLibrary(const wchar_t* path) noexcept {
    if (path == nullptr || path[0] == L'\0') {
        return {nullptr, 87};
    }
    // The search flags take fully qualified paths only; a relative one is taken from the
    // current folder, as LoadLibraryW takes it.
    const unsigned long needed = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (needed == 0) {
        return {nullptr, GetLastError()};
    }
    std::unique_ptr<wchar_t[]> full(new (std::nothrow) wchar_t[needed]);
    if (!full) {
        return {nullptr, 8};
    }
    const unsigned long got = GetFullPathNameW(path, needed, full.get(), nullptr);
    if (got == 0 || got >= needed) {
        return {nullptr, got == 0 ? GetLastError() : 206};
    }
    HINSTANCE__* module = LoadLibraryExW(full.get(), nullptr, kSearchDllLoadDir | kSearchDefaultDirs);
    return {reinterpret_cast<void*>(module), module != nullptr ? 0u : GetLastError()};
}

// UTF-8 to UTF-16, as the Windows API takes paths; null when the text is no UTF-8.
inline std::unique_ptr<wchar_t[]> WidePath(const char* path) noexcept {
    const int units = MultiByteToWideChar(kUtf8CodePage, kOnlyValidUtf8, path, -1, nullptr, 0);
    if (units <= 0) {
        return nullptr;
    }
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<std::size_t>(units)]);
    if (wide && MultiByteToWideChar(kUtf8CodePage, kOnlyValidUtf8, path, -1, wide.get(), units) != units) {
        wide.reset();
    }
    return wide;
}

inline Opened OpenLibrary(const char* path) noexcept {
    if (path == nullptr) {
        return {nullptr, 87};
    }
    const std::unique_ptr<wchar_t[]> wide = WidePath(path);
    return wide ? OpenLibrary(wide.get()) : Opened{nullptr, 87};
}

template <class Fn>
Fn FindExport(void* library, const char* name) noexcept {
    const auto found = GetProcAddress(static_cast<HINSTANCE__*>(library), name);
    // Through the generic function type, which converts to every other without a warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(found));
}

inline void CloseLibrary(void* library) noexcept {
    FreeLibrary(static_cast<HINSTANCE__*>(library));
}

// Opens file in the folder of the host's executable.
inline Opened OpenBesideExecutable(const char* file) noexcept {
    const std::unique_ptr<wchar_t[]> name = WidePath(file != nullptr ? file : "");
    if (!name || name[0] == L'\0') {
        return {nullptr, 87};
    }
    const std::size_t nameLength = std::wcslen(name.get());
    for (unsigned long capacity = kShortPath; capacity <= 32768; capacity *= 2) {
        std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[capacity + nameLength + 1]);
        if (!path) {
            return {nullptr, 8};
        }
        const unsigned long got = GetModuleFileNameW(nullptr, path.get(), capacity);
        if (got == 0) {
            return {nullptr, GetLastError()};
        }
        if (got < capacity) {
            std::size_t folder = got;
            while (folder > 0 && path[folder - 1] != L'\\' && path[folder - 1] != L'/') {
                --folder;
            }
            std::memcpy(path.get() + folder, name.get(), (nameLength + 1) * sizeof(wchar_t));
            return OpenLibrary(path.get());
        }
    }
    return {nullptr, 206};
}

}  // namespace kscloud::detail
#else
#include <dlfcn.h>
#include <unistd.h>

namespace kscloud::detail {

inline Opened OpenLibrary(const char* path) noexcept {
    if (path == nullptr || path[0] == '\0') {
        return {nullptr, 87};
    }
    // A name without a slash would go to the loader's search; as a path it names a file in the
    // current folder.
    std::string file;
    if (std::strchr(path, '/') == nullptr) {
        file.append("./").append(path);
        path = file.c_str();
    }
    // RTLD_LOCAL: the module's symbols stay its own.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
        return {library, 0};
    }
    return {nullptr, access(path, F_OK) != 0 ? 126u : 193u};
}

template <class Fn>
Fn FindExport(void* library, const char* name) noexcept {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

inline void CloseLibrary(void* library) noexcept {
    dlclose(library);
}

inline Opened OpenBesideExecutable(const char* file) noexcept {
    if (file == nullptr || file[0] == '\0' || std::strchr(file, '/') != nullptr) {
        return {nullptr, 87};
    }
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t got = readlink("/proc/self/exe", &path[0], path.size());
        if (got <= 0) {
            return {nullptr, 126};
        }
        if (static_cast<std::size_t>(got) < path.size()) {
            path.resize(static_cast<std::size_t>(got));
            break;
        }
        path.resize(path.size() * 2);
    }
    path.erase(path.rfind('/') + 1).append(file);
    return OpenLibrary(path.c_str());
}

}  // namespace kscloud::detail
#endif
// ---- end of the loader -----------------------------------------------------------------------

namespace kscloud {

class Module;
class Plugin;
class Session;
class Request;
class Response;

namespace detail {

// A copy of size units of text with a terminator after them, for the slots that take
// NUL-terminated text; small texts stay on the stack.
template <class Char, class Use>
std::error_code WithTerminated(const Char* text, std::size_t size, Use&& use) noexcept {
    constexpr std::size_t kSmall = 256 / sizeof(Char);
    if (size < kSmall) {
        Char buffer[kSmall];
        if (size > 0) {
            std::memcpy(buffer, text, size * sizeof(Char));
        }
        buffer[size] = Char();
        return use(static_cast<const Char*>(buffer));
    }
    if (size >= std::numeric_limits<std::size_t>::max() / sizeof(Char)) {
        return Errc::kTooLong;
    }
    std::unique_ptr<Char[]> heap(new (std::nothrow) Char[size + 1]);
    if (!heap) {
        return Errc::kNoMemory;
    }
    std::memcpy(heap.get(), text, size * sizeof(Char));
    heap[size] = Char();
    return use(static_cast<const Char*>(heap.get()));
}

}  // namespace detail

namespace detail {
template <class F>
struct Pending;
}  // namespace detail

// ---- responses ------------------------------------------------------------------------------

// A response of the client library, given back through FreeResponse when it goes. Its answers
// are a range of byte views, valid while the response lives:
//
//     for (kscloud::Bytes answer : response) { ... }
//     std::string_view first = response.text(0);
class Response {
public:
    Response() noexcept = default;
    Response(Response&& other) noexcept
        : _session(other._session),
          _record(std::exchange(other._record, nullptr)),
          _link(std::move(other._link)) {}
    Response& operator=(Response&& other) noexcept {
        if (this != &other) {
            reset();
            _session = other._session;
            _record = std::exchange(other._record, nullptr);
            _link = std::move(other._link);
        }
        return *this;
    }
    ~Response() { reset(); }

    explicit operator bool() const noexcept { return _record != nullptr; }
    // The client library's status (the reference library: 0 answered, 1 a key not found); -1
    // for an empty response.
    int32_t status() const noexcept { return _record != nullptr ? _session->GetStatus(_record) : -1; }
    std::size_t size() const noexcept {
        return _record != nullptr && _record->count > 0 ? static_cast<std::size_t>(_record->count) : 0;
    }
    bool empty() const noexcept { return size() == 0; }
    // Answer index; empty past the last one.
    Bytes operator[](std::size_t index) const noexcept {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (_record == nullptr || index >= size() ||
            _session->GetAnswer(_record, static_cast<int32_t>(index), &data, &length) < 0) {
            return Bytes();
        }
        return Bytes(data, length);
    }
    // Answer index as narrow text, without its terminator.
    std::string_view text(std::size_t index) const noexcept { return (*this)[index].text(); }

    class iterator {
    public:
        using value_type = Bytes;
        using difference_type = std::ptrdiff_t;
        using reference = Bytes;
        using pointer = void;
        using iterator_category = std::input_iterator_tag;

        iterator() noexcept = default;
        Bytes operator*() const noexcept { return (*_response)[_index]; }
        iterator& operator++() noexcept {
            ++_index;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator before = *this;
            ++_index;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept { return a._index == b._index; }
        friend bool operator!=(const iterator& a, const iterator& b) noexcept { return a._index != b._index; }

    private:
        friend class Response;
        iterator(const Response* response, std::size_t index) noexcept : _response(response), _index(index) {}
        const Response* _response = nullptr;
        std::size_t _index = 0;
    };
    iterator begin() const noexcept { return iterator(this, 0); }
    iterator end() const noexcept { return iterator(this, size()); }

    ResponseRecord* get() const noexcept { return _record; }
    // Frees the response now.
    void reset() noexcept {
        if (_record != nullptr) {
            _session->FreeResponse(std::exchange(_record, nullptr));
        }
        _link.Drop();
    }
    // Hands the record over: it is then the caller's to free through FreeResponse.
    [[nodiscard]] ResponseRecord* release() noexcept {
        _link.Drop();
        return std::exchange(_record, nullptr);
    }

private:
    friend class Session;
    template <class F>
    friend struct detail::Pending;
    template <class T>
    friend class Result;
    Response(IVelion* session, ResponseRecord* record, detail::Lifetime* owner) noexcept
        : _session(session), _record(record), _link(record != nullptr ? owner : nullptr) {}

    IVelion* _session = nullptr;
    ResponseRecord* _record = nullptr;
    detail::Link _link;
};

// ---- requests -------------------------------------------------------------------------------

// A request of a session, destroyed through DestroyRequest when it goes. Questions are copied
// at once. Narrow text is UTF-8 and its question carries the terminator ("abc" is 4 bytes);
// UTF-16 text (u"..." on every platform) carries its two-byte terminator; bytes go as they are.
class Request {
public:
    Request() noexcept = default;
    Request(Request&& other) noexcept
        : _session(other._session),
          _request(std::exchange(other._request, nullptr)),
          _link(std::move(other._link)) {}
    Request& operator=(Request&& other) noexcept {
        if (this != &other) {
            reset();
            _session = other._session;
            _request = std::exchange(other._request, nullptr);
            _link = std::move(other._link);
        }
        return *this;
    }
    ~Request() { reset(); }

    explicit operator bool() const noexcept { return _request != nullptr; }
    KsRequest* get() const noexcept { return _request; }
    IVelion* session() const noexcept { return _session; }
    void reset() noexcept {
        if (_request != nullptr) {
            _session->DestroyRequest(std::exchange(_request, nullptr));
        }
        _link.Drop();
    }

    // The service's name, stored as UTF-8 (UTF-16 is converted).
    [[nodiscard]] std::error_code SetService(const char* service) noexcept {
        Held();
        _session->SetService(_request, service);
        return {};
    }
    [[nodiscard]] std::error_code SetService(const std::string& service) noexcept {
        if (service.find('\0') != std::string::npos) {
            return Errc::kEmbeddedNul;
        }
        return SetService(service.c_str());
    }
    [[nodiscard]] std::error_code SetService(std::string_view service) noexcept {
        if (std::memchr(service.data(), 0, service.size()) != nullptr) {
            return Errc::kEmbeddedNul;
        }
        return detail::WithTerminated(service.data(), service.size(),
                                      [&](const char* text) { return SetService(text); });
    }
    [[nodiscard]] std::error_code SetService(const char16_t* service) noexcept {
        Held();
        _session->SetService(_request, KsWideText(service));
        return {};
    }
    [[nodiscard]] std::error_code SetService(std::u16string_view service) noexcept {
        if (std::char_traits<char16_t>::find(service.data(), service.size(), u'\0') != nullptr) {
            return Errc::kEmbeddedNul;
        }
        return detail::WithTerminated(service.data(), service.size(),
                                      [&](const char16_t* text) { return SetService(text); });
    }
    // The client library's timeout, handed over as it is (2000 until set).
    void SetTimeout(int32_t timeout) noexcept {
        Held();
        _session->SetTimeout(_request, timeout);
    }

    // A question of narrow text, with its terminator.
    [[nodiscard]] std::error_code AddText(const char* text) noexcept {
        if (text == nullptr) {
            return Errc::kEmptyQuestion;
        }
        return AddTerminated(text, std::strlen(text), 1);
    }
    [[nodiscard]] std::error_code AddText(const std::string& text) noexcept {
        return AddTerminated(text.c_str(), text.size(), 1);
    }
    [[nodiscard]] std::error_code AddText(std::string_view text) noexcept {
        return detail::WithTerminated(text.data(), text.size(),
                                      [&](const char* copy) { return AddTerminated(copy, text.size(), 1); });
    }
    // A question of UTF-16 text, with its terminator.
    [[nodiscard]] std::error_code AddText(const char16_t* text) noexcept {
        if (text == nullptr) {
            return Errc::kEmptyQuestion;
        }
        return AddTerminated(text, std::char_traits<char16_t>::length(text), sizeof(char16_t));
    }
    [[nodiscard]] std::error_code AddText(const std::u16string& text) noexcept {
        return AddTerminated(text.c_str(), text.size(), sizeof(char16_t));
    }
    [[nodiscard]] std::error_code AddText(std::u16string_view text) noexcept {
        return detail::WithTerminated(text.data(), text.size(), [&](const char16_t* copy) {
            return AddTerminated(copy, text.size(), sizeof(char16_t));
        });
    }
#if defined(_WIN32)
    // Windows' own wide text (L"...", what the Windows API returns): the same UTF-16 units.
    [[nodiscard]] std::error_code SetService(const wchar_t* service) noexcept {
        return SetService(KsUtf16Text(service));
    }
    [[nodiscard]] std::error_code SetService(std::wstring_view service) noexcept {
        return SetService(std::u16string_view(KsUtf16Text(service.data()), service.size()));
    }
    [[nodiscard]] std::error_code AddText(const wchar_t* text) noexcept {
        return AddText(KsUtf16Text(text));
    }
    [[nodiscard]] std::error_code AddText(std::wstring_view text) noexcept {
        return AddText(std::u16string_view(KsUtf16Text(text.data()), text.size()));
    }
#endif
    // A question of bytes, copied as they are; at least one byte.
    [[nodiscard]] std::error_code AddBytes(Bytes bytes) noexcept {
        if (bytes.empty()) {
            return Errc::kEmptyQuestion;
        }
        if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
            return Errc::kTooLong;
        }
        Held();
        return _session->AddQuestion(_request, static_cast<const void*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()))
                   ? std::error_code()
                   : std::error_code(Errc::kRefused);
    }

private:
    friend class Session;
    Request(IVelion* session, KsRequest* request, detail::Lifetime* owner) noexcept
        : _session(session), _request(request), _link(owner) {}

    void Held() const noexcept {
        detail::ExpectHeld(_request, "an empty request was used");
    }

    // units units of unit bytes each, and the terminator after them.
    std::error_code AddTerminated(const void* text, std::size_t units, std::size_t unit) noexcept {
        if (units >= std::numeric_limits<uint32_t>::max() / unit) {
            return Errc::kTooLong;
        }
        return AddBytes(Bytes(text, (units + 1) * unit));
    }

    IVelion* _session = nullptr;
    KsRequest* _request = nullptr;
    detail::Link _link;
};

namespace detail {

// An asynchronous ask in flight: the host's callable and the request, kept until both the ask
// has returned and the completion has run, whichever comes last. The last of the two hands the
// response (and the request, when the callable takes it back) to the callable, then frees the
// rest. Its one allocation is the SDK's whole cost of an asynchronous ask.
template <class F>
struct Pending {
    static constexpr bool kGivesRequestBack = std::is_invocable_v<F&, Response&&, Request&&>;

    Pending(F&& callable, Lifetime* session) noexcept : done(std::move(callable)), owner(session) {}
    Pending(const F& callable, Lifetime* session) noexcept : done(callable), owner(session) {}

    F done;
    Lifetime* owner;
    Request request;
    ResponseRecord* response = nullptr;
    std::atomic<int> steps{2};

    static void Completed(ResponseRecord* response, void* context) noexcept {
        auto* pending = static_cast<Pending*>(context);
        pending->response = response;
        pending->Step();
    }
    void Step() noexcept {
        if (steps.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            Finish();
        }
    }
    void Finish() noexcept;
};

}  // namespace detail

// ---- sessions -------------------------------------------------------------------------------

// A session of the plug-in object, ended through Release when it goes.
class Session {
public:
    Session() noexcept = default;
    Session(Session&& other) noexcept
        : _session(std::exchange(other._session, nullptr)),
          _link(std::move(other._link)),
          _tracker(std::move(other._tracker)) {}
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            reset();
            _session = std::exchange(other._session, nullptr);
            _link = std::move(other._link);
            _tracker = std::move(other._tracker);
        }
        return *this;
    }
    ~Session() { reset(); }

    // Takes over a session made through the raw interface (ICloud::CreateSession), to be
    // released when the owner goes.
    [[nodiscard]] static Session Adopt(IVelion* session) noexcept { return Session(session, nullptr); }

    explicit operator bool() const noexcept { return _session != nullptr; }
    IVelion* get() const noexcept { return _session; }
    void reset() noexcept {
        if (_session != nullptr) {
            _tracker.ExpectNone("a session was released while a request or response of it lived");
            std::exchange(_session, nullptr)->Release();
        }
        _tracker = detail::Tracker();
        _link.Drop();
    }

    [[nodiscard]] Result<Request> CreateRequest() const noexcept {
        Held();
        KsRequest* request = _session->CreateRequest();
        if (request == nullptr) {
            return Errc::kNoRequest;
        }
        return Request(_session, request, _tracker.get());
    }

    // Asks synchronously: the response, or the code (-1 unbound, -3 no request, else the client
    // library's). The request stays the caller's, unchanged.
    [[nodiscard]] Result<Response> Ask(const Request& request) const noexcept {
        Held();
        ResponseRecord* response = nullptr;
        const int32_t code = _session->Ask(request.get(), &response);
        if (code != 0) {
            return Result<Response>(code, SessionCategory());
        }
        return Result<Response>(std::in_place, _session, response, _tracker.get());
    }

    // Asks asynchronously. On success the request is the ask's, and done is called exactly once,
    // on whichever thread comes last of the caller's and the completion's, with the response:
    // done(Response), the request destroyed before, or done(Response, Request), the request the
    // callable's again. Once done has run, nothing of the ask touches the session any more. On a failure (the
    // codes of Ask) done is never called, nothing is kept, and the request is still the caller's. done must
    // not throw. The session, and the binding of its plug-in object, must last until done has run.
    template <class F>
    [[nodiscard]] std::error_code AskAsync(Request&& request, F&& done) const noexcept {
        using Callable = std::decay_t<F>;
        using Pending = detail::Pending<Callable>;
        static_assert(std::is_invocable_v<Callable&, Response&&> ||
                          std::is_invocable_v<Callable&, Response&&, Request&&>,
                      "done takes a Response, or a Response and the Request");
        Held();
        Pending* pending = new (std::nothrow) Pending(std::forward<F>(done), _tracker.get());
        if (pending == nullptr) {
            return Errc::kNoMemory;
        }
        KsRequest* handle = request.get();
        pending->request = std::move(request);
        _session->SetCallback(handle, &Pending::Completed, pending);
        const int32_t code = _session->Ask(handle);
        if (code != 0) {
            // No completion follows: the request goes back as it was.
            _session->SetCallback(handle, nullptr, nullptr);
            request = std::move(pending->request);
            delete pending;
            return SessionError(code);
        }
        pending->Step();
        return {};
    }

    // Sends the request as information: nothing comes back, and failures are not reported.
    void Push(const Request& request) const noexcept {
        Held();
        _session->PushInfo(request.get());
    }

    // The client library's option (ksvelion_set_option with the session's handle).
    [[nodiscard]] std::error_code SetOption(intptr_t option, intptr_t value) const noexcept {
        Held();
        return SessionError(_session->SetOption(option, value));
    }

private:
    friend class Plugin;
    Session(IVelion* session, detail::Lifetime* owner) noexcept
        : _session(session), _link(owner), _tracker(detail::Tracker::Make()) {}

    void Held() const noexcept { detail::ExpectHeld(_session, "an empty session was used"); }

    IVelion* _session = nullptr;
    detail::Link _link;
    detail::Tracker _tracker;
};

template <class F>
void detail::Pending<F>::Finish() noexcept {
    Response answer(request.session(), response, owner);
    // The callable is the host's word that the ask is over, after which it may end the session:
    // nothing of the ask may touch the session once the callable has run, so a request that is
    // not handed back goes before it.
    if constexpr (kGivesRequestBack) {
        done(std::move(answer), std::move(request));
    } else {
        request.reset();
        done(std::move(answer));
    }
    delete this;
}

// ---- the plug-in object ---------------------------------------------------------------------

// The plug-in object: Uninit when it goes bound, then KsDestroyObject.
class Plugin {
public:
    Plugin() noexcept = default;
    Plugin(Plugin&& other) noexcept
        : _cloud(std::exchange(other._cloud, nullptr)),
          _destroy(other._destroy),
          _bound(std::exchange(other._bound, false)),
          _link(std::move(other._link)),
          _tracker(std::move(other._tracker)) {}
    Plugin& operator=(Plugin&& other) noexcept {
        if (this != &other) {
            reset();
            _cloud = std::exchange(other._cloud, nullptr);
            _destroy = other._destroy;
            _bound = std::exchange(other._bound, false);
            _link = std::move(other._link);
            _tracker = std::move(other._tracker);
        }
        return *this;
    }
    ~Plugin() { reset(); }

    explicit operator bool() const noexcept { return _cloud != nullptr; }
    ICloud* get() const noexcept { return _cloud; }
    // Whether the last Init bound the object and no Uninit followed.
    bool bound() const noexcept { return _bound; }

    // Binds the object: the host object's value is read once (slot 1); without one the value
    // stays as it was. 0, or a Windows code (PluginCategory); a failure leaves it unbound.
    [[nodiscard]] std::error_code Init(IKsHost& host) noexcept { return Bind(&host); }
    [[nodiscard]] std::error_code Init(uintptr_t value) noexcept {
        HostValue host(value);
        return Bind(&host);
    }
    [[nodiscard]] std::error_code Init() noexcept { return Bind(nullptr); }
    [[nodiscard]] std::error_code Start() noexcept {
        Held();
        return PluginError(_cloud->Start());
    }
    // The client library's result of its stop option (SessionCategory).
    [[nodiscard]] std::error_code Stop() noexcept {
        Held();
        return SessionError(static_cast<int32_t>(_cloud->Stop()));
    }
    // Every session must have gone before.
    void Uninit() noexcept {
        Held();
        _tracker.ExpectNone("the plug-in object was uninitialised while a session of it lived");
        _cloud->Uninit();
        _bound = false;
    }

    [[nodiscard]] Result<Session> CreateSession(const char16_t* name = u"ivelion.1") noexcept {
        Held();
        IVelion* session = _cloud->CreateSession(KsWideText(name));
        if (session == nullptr) {
            return Errc::kNoSession;
        }
        return Session(session, _tracker.get());
    }

    void reset() noexcept {
        if (_cloud != nullptr) {
            _tracker.ExpectNone("the plug-in object was destroyed while a session of it lived");
            if (_bound) {
                _cloud->Uninit();
            }
            _destroy(0, std::exchange(_cloud, nullptr));
        }
        _bound = false;
        _tracker = detail::Tracker();
        _link.Drop();
    }

private:
    friend class Module;
    Plugin(ICloud* cloud, KsDestroyObjectFn destroy, detail::Lifetime* owner) noexcept
        : _cloud(cloud), _destroy(destroy), _link(owner), _tracker(detail::Tracker::Make()) {}

    // A host object that gives a value.
    class HostValue final : public IKsHost {
    public:
        explicit HostValue(uintptr_t value) noexcept : _value(value) {}
        void Reserved() override {}
        uintptr_t Value() override { return _value; }

    private:
        uintptr_t _value;
    };

    std::error_code Bind(IKsHost* host) noexcept {
        Held();
        if (_bound) {
            _tracker.ExpectNone("the plug-in object was initialised again while a session of it lived");
        }
        const uint32_t code = _cloud->Init(host);
        _bound = code == 0;
        return PluginError(code);
    }
    void Held() const noexcept { detail::ExpectHeld(_cloud, "an empty plug-in object was used"); }

    ICloud* _cloud = nullptr;
    KsDestroyObjectFn _destroy = nullptr;
    bool _bound = false;
    detail::Link _link;
    detail::Tracker _tracker;
};

// ---- the module -----------------------------------------------------------------------------

// The loaded module and its two exports; unloaded when it goes, after every plug-in object.
class Module {
public:
    Module() noexcept = default;
    Module(Module&& other) noexcept
        : _library(std::exchange(other._library, nullptr)),
          _create(std::exchange(other._create, nullptr)),
          _destroy(std::exchange(other._destroy, nullptr)),
          _tracker(std::move(other._tracker)) {}
    Module& operator=(Module&& other) noexcept {
        if (this != &other) {
            reset();
            _library = std::exchange(other._library, nullptr);
            _create = std::exchange(other._create, nullptr);
            _destroy = std::exchange(other._destroy, nullptr);
            _tracker = std::move(other._tracker);
        }
        return *this;
    }
    ~Module() { reset(); }

    // Loads the module's file by its path (UTF-8 on Windows); a relative path is taken from
    // the current folder. The codes are LoadCategory's.
    [[nodiscard]] static Result<Module> Load(const char* path) noexcept {
        return Take(detail::OpenLibrary(path));
    }
    [[nodiscard]] static Result<Module> Load(const std::string& path) noexcept { return Load(path.c_str()); }
#if defined(_WIN32)
    [[nodiscard]] static Result<Module> Load(const wchar_t* path) noexcept {
        return Take(detail::OpenLibrary(path));
    }
    [[nodiscard]] static Result<Module> Load(const std::wstring& path) noexcept {
        return Load(path.c_str());
    }
#endif
    // Loads file (the module's own name unless told) from the folder of the host's executable.
    [[nodiscard]] static Result<Module> LoadBesideExecutable(const char* file = kModuleFile) noexcept {
        return Take(detail::OpenBesideExecutable(file));
    }

    explicit operator bool() const noexcept {
        return _library != nullptr;
    }
    void* native_handle() const noexcept {
        return _library;
    }
    KsCreateObjectFn CreateObjectExport() const noexcept {
        return _create;
    }
    KsDestroyObjectFn DestroyObjectExport() const noexcept {
        return _destroy;
    }

    // A new plug-in object ("icloud" or "cloud.1", and a creation identity); the codes of
    // KsCreateObject (PluginCategory).
    [[nodiscard]] Result<Plugin> CreatePlugin(const char16_t* name = u"icloud",
                                              const Guid& identity = CloudCreateIdA) const noexcept {
        detail::ExpectHeld(_library, "an empty module was used");
        void* object = nullptr;
        const uint32_t code = _create(KsWideText(name), &identity, &object);
        if (code != 0 || object == nullptr) {
            return PluginError(code != 0 ? code : KS_ERROR_NOINTERFACE);
        }
        return Plugin(static_cast<ICloud*>(object), _destroy, _tracker.get());
    }

    void reset() noexcept {
        if (_library != nullptr) {
            _tracker.ExpectNone("the module was unloaded while a plug-in object of it lived");
            detail::CloseLibrary(std::exchange(_library, nullptr));
        }
        _create = nullptr;
        _destroy = nullptr;
        _tracker = detail::Tracker();
    }

private:
    static Result<Module> Take(detail::Opened opened) noexcept {
        if (opened.handle == nullptr) {
            return Result<Module>(static_cast<int>(opened.error), LoadCategory());
        }
        Module module;
        module._library = opened.handle;
        module._create = detail::FindExport<KsCreateObjectFn>(opened.handle, "KsCreateObject");
        module._destroy = detail::FindExport<KsDestroyObjectFn>(opened.handle, "KsDestroyObject");
        if (module._create == nullptr || module._destroy == nullptr) {
            return Result<Module>(127, LoadCategory());
        }
        module._tracker = detail::Tracker::Make();
        return module;
    }

    void* _library = nullptr;
    KsCreateObjectFn _create = nullptr;
    KsDestroyObjectFn _destroy = nullptr;
    detail::Tracker _tracker;
};

}  // namespace kscloud

#endif  // KSCLOUD_KSCLOUD_HPP
