// WMI on this computer, where Windows describes its kiosk features and nowhere else: COM and its
// libraries are loaded when first asked, never by a start that does not ask.
#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <memory>
#include <string>
#include <vector>

namespace wmi {

// Where Windows describes its features for locked-down devices: Shell Launcher, the write filter.
const wchar_t embedded_features[] = L"ROOT\\StandardCimv2\\embedded";

struct Release {
    void operator()(IUnknown* object) const { object->Release(); }
};

// An object of WMI's: an instance, a method's out-parameters, an embedded instance.
class Object {
public:
    explicit Object(IWbemClassObject* object = nullptr) : object_(object) {}
    explicit operator bool() const { return object_ != nullptr; }
    // A property's value: text (UTF-8, empty where it is null), a boolean (false where null), or
    // embedded objects.
    std::string text(const wchar_t* name) const;
    bool flag(const wchar_t* name) const;
    std::vector<Object> objects(const wchar_t* name) const;

private:
    std::unique_ptr<IWbemClassObject, Release> object_;
};

// A namespace of WMI, on the calling thread, which is in COM's multithreaded apartment for as
// long as this lives. Closed where COM, WMI or the namespace is not there, or not to this user.
class Namespace {
public:
    explicit Namespace(const wchar_t* path);
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;
    bool open() const { return services_ != nullptr; }

    // The objects that a WQL query finds; none where it fails.
    std::vector<Object> query(const wchar_t* wql) const;
    // The out-parameters of `method`, without in-parameters, of the object at `path` (its class,
    // for a static method); empty where the call failed.
    Object call(const std::wstring& path, const wchar_t* method) const;

private:
    bool entered_ = false;
    std::unique_ptr<IWbemServices, Release> services_;
};

}  // namespace wmi
