/*
 * Supplies the COM plumbing the WebView2 host builds on. Ref owns one reference and releases it
 * when it goes away. Handler turns a std::function into a reference-counted callback object.
 * co_string and take_co_string move text across the CoTaskMem boundary. EnvironmentOptions hands
 * the environment a fixed set of options plus one SchemeRegistration. Handler, SchemeRegistration
 * and EnvironmentOptions each start with a count of one, so a new object is adopted by a Ref or
 * handed to a caller that releases it, with no AddRef first.
 */
#pragma once

// The COM pieces the WebView2 host needs, without Microsoft's helper library (it needs Microsoft's
// compiler): a reference that releases itself, a handler object made from a function, strings the COM way,
// and the environment's options with our scheme's registration. Windows only; webview2_host.cpp's.

// clang-format off
#include <windows.h>
#include <objbase.h>
#include "WebView2.h"
#include "WebView2TargetVersion.h"
// clang-format on

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/windows/wide_text.h"
#include "main/content_policy.h"

namespace corvane::webview2 {

using windows::utf8_from_wide;
using windows::wide_from_utf8;

// --- COM in a few lines ------------------------------------------------------------------------------
// COM objects end through Release, which deletes the object as its own class: the interfaces have no
// virtual destructor, by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A COM reference that releases itself.
template <class T>
class Ref {
  public:
    Ref() = default;
    // Takes over a reference the caller already owns, without AddRef; share is the way to keep a
    // borrowed pointer instead.
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // Takes its argument by value, so copy and move assignment both come down to one swap, and the
    // old pointer is released when the parameter dies.
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->Release();
    }
    static Ref share(T* borrowed) {
        if (borrowed) borrowed->AddRef();
        return Ref(borrowed);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // Releases whatever is held before handing out the slot, so an out-parameter call never leaks
    // an earlier reference; the pointer the callee writes is then adopted.
    T** put() {
        *this = Ref();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }
    template <class U>
    Ref<U> as(REFIID iid) const {
        Ref<U> other;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

  private:
    T* p_ = nullptr;
};

// One object implementing a WebView2 handler interface by a function.
template <class Interface, class... Args>
class Handler final : public Interface {
  public:
    // The iid given here is the one interface besides IUnknown that QueryInterface answers for, so
    // it has to be the id of Interface.
    Handler(REFIID iid, std::function<HRESULT(Args...)> body) : iid_(iid), body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is atomic so that AddRef and Release called from different threads do not race.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    // An empty function still answers S_OK, so the event counts as handled while nothing is done.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_ ? body_(args...) : S_OK; }

  private:
    // A private destructor keeps the object off the stack and away from delete except through
    // Release.
    ~Handler() = default;
    IID iid_;
    std::function<HRESULT(Args...)> body_;
    std::atomic<ULONG> count_{1};
};

// type_identity_t keeps the body out of template deduction, so callers name Interface and Args
// explicitly and may pass a plain lambda; the new object's initial count of one is adopted by the
// returned Ref.
template <class Interface, class... Args>
Ref<Interface> handler(REFIID iid, std::type_identity_t<std::function<HRESULT(Args...)>> body) {
    return Ref<Interface>(new Handler<Interface, Args...>(iid, std::move(body)));
}

// Copies the text into CoTaskMem with a terminating null, as a COM getter must hand it out; the
// caller frees it. Returns null when the allocation fails, which the getters below turn into
// E_OUTOFMEMORY.
inline LPWSTR co_string(std::wstring_view text) {
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
        copy[text.size()] = L'\0';
    }
    return copy;
}

// Converts to UTF-8 and frees the COM string in every case; a null string gives an empty result.
inline std::string take_co_string(LPWSTR text) {
    std::string out = text != nullptr ? utf8_from_wide(text) : std::string();
    ::CoTaskMemFree(text);
    return out;
}

// Our scheme, registered with the environment: secure (so the page is a secure context), with an
// authority, so that corvane://app is an origin of its own, as on Linux.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
            *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    // A fresh copy of kAppScheme on every call, since the caller owns and frees what it gets.
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        *name = co_string(wide_from_utf8(kAppScheme));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    // The registration is fixed: each setter answers E_NOTIMPL and the getters always report the
    // same values.
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
    // One allowed origin, kAppOrigin, in a one-element CoTaskMem array that the caller frees
    // together with the string in it.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *origins = static_cast<LPWSTR*>(::CoTaskMemAlloc(sizeof(LPWSTR)));
        if (*origins == nullptr) return E_OUTOFMEMORY;
        (*origins)[0] = co_string(wide_from_utf8(kAppOrigin));
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

  private:
    ~SchemeRegistration() = default;
    std::atomic<ULONG> count_{1};
};

// The environment's options: the SDK's own helper for them needs Microsoft's compiler, so ours says the
// same: no extra browser arguments, the runtime this SDK was built for, our scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
  public:
    // Both option interfaces come from this one object, each cast to its own base, so the pointer
    // handed out has the vtable of the interface asked for.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --count_;
        if (left == 0) delete this;
        return left;
    }
    // An empty string for the extra browser arguments and likewise for the language.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return text(L"", value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return text(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return text(CORVANE_WEBVIEW2_TARGET_VERSION, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    // Single sign-on with the system's primary account is reported as off.
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }
    // Hands out a one-element array holding a new SchemeRegistration whose initial count of one
    // passes to the caller; the array itself is CoTaskMem the caller frees.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (*registrations == nullptr) return E_OUTOFMEMORY;
        (*registrations)[0] = new SchemeRegistration();  // the caller releases it
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                           ICoreWebView2CustomSchemeRegistration**) override {
        return E_NOTIMPL;
    }

  private:
    ~EnvironmentOptions() = default;
    // Shared by the string getters: a COM copy of value, or E_OUTOFMEMORY when it cannot be
    // allocated.
    static HRESULT text(const wchar_t* value, LPWSTR* out) {
        *out = co_string(value);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    std::atomic<ULONG> count_{1};
};

}  // namespace corvane::webview2
