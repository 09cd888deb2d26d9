// COM's and OLE automation's few functions that a WMI client calls, from the system folder.
#include "kiosk/wmi_windows.h"

#include "pal/pal_windows.h"

namespace {

// How long WMI may take to answer, as a service that starts on first use can take seconds.
const long answer_milliseconds = 10000;
// WBEM_FLAG_CONNECT_USE_MAX_WAIT: the connection gives up after two minutes at most.
const long connect_within_bound = 0x80;

struct Com {
    decltype(&CoInitializeEx) initialize = pal::system_function<decltype(&CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
    decltype(&CoUninitialize) uninitialize = pal::system_function<decltype(&CoUninitialize)>(L"ole32.dll", "CoUninitialize");
    decltype(&CoCreateInstance) create = pal::system_function<decltype(&CoCreateInstance)>(L"ole32.dll", "CoCreateInstance");
    decltype(&CoSetProxyBlanket) blanket = pal::system_function<decltype(&CoSetProxyBlanket)>(L"ole32.dll", "CoSetProxyBlanket");
    decltype(&SysAllocString) allocate = pal::system_function<decltype(&SysAllocString)>(L"oleaut32.dll", "SysAllocString");
    decltype(&SysFreeString) free = pal::system_function<decltype(&SysFreeString)>(L"oleaut32.dll", "SysFreeString");
    decltype(&VariantClear) clear = pal::system_function<decltype(&VariantClear)>(L"oleaut32.dll", "VariantClear");
    decltype(&SafeArrayGetLBound) lower = pal::system_function<decltype(&SafeArrayGetLBound)>(L"oleaut32.dll", "SafeArrayGetLBound");
    decltype(&SafeArrayGetUBound) upper = pal::system_function<decltype(&SafeArrayGetUBound)>(L"oleaut32.dll", "SafeArrayGetUBound");
    decltype(&SafeArrayGetElement) element = pal::system_function<decltype(&SafeArrayGetElement)>(L"oleaut32.dll", "SafeArrayGetElement");

    bool complete() const
    {
        return initialize && uninitialize && create && blanket && allocate && free && clear && lower && upper && element;
    }
};

const Com& com()
{
    static const Com loaded;
    return loaded;
}

// A BSTR, as WMI's methods take their strings.
class Text {
public:
    explicit Text(const wchar_t* text) : text_(com().allocate(text)) {}
    ~Text() { com().free(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return text_; }

private:
    BSTR text_;
};

// A property's value, cleared with it.
class Property {
public:
    // VT_EMPTY by hand: VariantInit is OLE automation's, which a start without WMI never loads.
    Property(IWbemClassObject* object, const wchar_t* name) : value_()
    {
        if (object && FAILED(object->Get(name, 0, &value_, nullptr, nullptr)))
            value_ = VARIANT();
    }
    ~Property() { com().clear(&value_); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    const VARIANT& value() const { return value_; }

private:
    VARIANT value_;
};

}  // namespace

namespace wmi {

std::string Object::text(const wchar_t* name) const
{
    Property property(object_.get(), name);
    const VARIANT& value = property.value();
    return value.vt == VT_BSTR && value.bstrVal ? pal::utf8(value.bstrVal) : std::string();
}

bool Object::flag(const wchar_t* name) const
{
    Property property(object_.get(), name);
    return property.value().vt == VT_BOOL && property.value().boolVal != VARIANT_FALSE;
}

std::vector<Object> Object::objects(const wchar_t* name) const
{
    std::vector<Object> found;
    Property property(object_.get(), name);
    const VARIANT& value = property.value();
    LONG first = 0, last = -1;
    if (value.vt != (VT_ARRAY | VT_UNKNOWN) || !value.parray || FAILED(com().lower(value.parray, 1, &first)) ||
        FAILED(com().upper(value.parray, 1, &last)))
        return found;
    for (LONG i = first; i <= last; ++i) {
        IUnknown* item = nullptr;
        IWbemClassObject* object = nullptr;
        if (FAILED(com().element(value.parray, &i, &item)) || !item)
            continue;
        if (SUCCEEDED(item->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&object))))
            found.emplace_back(object);
        item->Release();
    }
    return found;
}

Namespace::Namespace(const wchar_t* path)
{
    if (!com().complete() || FAILED(com().initialize(nullptr, COINIT_MULTITHREADED)))
        return;
    entered_ = true;
    IWbemLocator* locator = nullptr;
    if (FAILED(com().create(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            reinterpret_cast<void**>(&locator))))
        return;
    std::unique_ptr<IWbemLocator, Release> held(locator);
    IWbemServices* services = nullptr;
    if (FAILED(locator->ConnectServer(Text(path), nullptr, nullptr, nullptr, connect_within_bound, nullptr, nullptr, &services)))
        return;
    services_.reset(services);
    // The caller's own identity, as WMI wants it to read on the caller's behalf.
    if (FAILED(com().blanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
        services_.reset();
}

Namespace::~Namespace()
{
    services_.reset();
    if (entered_)
        com().uninitialize();
}

std::vector<Object> Namespace::query(const wchar_t* wql) const
{
    std::vector<Object> found;
    IEnumWbemClassObject* objects = nullptr;
    if (!services_ || FAILED(services_->ExecQuery(Text(L"WQL"), Text(wql), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                                 nullptr, &objects)))
        return found;
    std::unique_ptr<IEnumWbemClassObject, Release> held(objects);
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    while (objects->Next(answer_milliseconds, 1, &object, &returned) == WBEM_S_NO_ERROR && returned == 1)
        found.emplace_back(object);
    return found;
}

Object Namespace::call(const std::wstring& path, const wchar_t* method) const
{
    IWbemClassObject* out = nullptr;
    if (!services_ || FAILED(services_->ExecMethod(Text(path.c_str()), Text(method), 0, nullptr, nullptr, &out, nullptr)))
        return Object();
    return Object(out);
}

}  // namespace wmi
