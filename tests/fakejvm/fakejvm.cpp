// A stand-in for the JVM library. It records what the launcher hands it and every call it
// receives, one line each, in fakejvm.log in the current directory (or where FAKEJVM_LOG says),
// and behaves as FAKEJVM asks: a comma-separated list of
//   create=<jint>   JNI_CreateJavaVM returns that code (and hands out nothing)
//   class=missing   FindClass("TavlanPOS") fails with NoClassDefFoundError pending
//   main=missing    GetStaticMethodID fails with NoSuchMethodError pending
//   main=throws     the Java main ends with an exception pending
// Every other slot of the JavaVM and JNIEnv tables traps: it logs its index and ends the
// process with status 70, so a stray call cannot pass unnoticed.
#define _JNI_IMPLEMENTATION_
#include <jni.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#ifdef FAKEJVM_DEPENDENCY
extern "C" int fakedep_answer();
#endif

namespace {

std::FILE* log_file;
std::string mode;
const char* pending;  // the pending exception's description, or null

struct ClassObject { const char* name; };
ClassObject main_class{"TavlanPOS"};
ClassObject string_class{"java/lang/String"};
struct MethodObject { const char* name; };
MethodObject main_method{"main"};
struct ArrayObject { jsize length; jclass element; jobject initial; };
ArrayObject arrays[4];
int array_count;

void record(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(log_file, format, args);
    va_end(args);
    std::fputc('\n', log_file);
    std::fflush(log_file);
}

bool asked(const char* setting)
{
    std::string list = "," + mode + ",";
    return list.find(std::string(",") + setting + ",") != std::string::npos;
}

int create_result()
{
    std::size_t at = ("," + mode).find(",create=");
    return at == std::string::npos ? JNI_OK : std::atoi(mode.c_str() + at + 7);
}

// Option bytes as they came, with anything unprintable as \xNN.
std::string escaped(const char* text)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char hex[8];
        if (*p < 0x20 || *p >= 0x7f || *p == '\\') {
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

const char* class_name(jclass cls)
{
    return cls ? reinterpret_cast<ClassObject*>(cls)->name : "null";
}

void trap(const char* table, std::size_t slot)
{
    record("TRAP %s slot %zu", table, slot);
    std::fprintf(stderr, "fakejvm: unexpected call to %s slot %zu\n", table, slot);
    std::fflush(stderr);
    std::_Exit(70);
}

const char env_name[] = "JNIEnv";
const char vm_name[] = "JavaVM";

template <const char* Table, std::size_t Slot> void trap_slot() { trap(Table, Slot); }

// Every slot of `table` gets a trap that knows its table and index.
template <const char* Name, typename Table, std::size_t... I>
void fill_with_traps(Table& table, std::index_sequence<I...>)
{
    void* slots[] = {reinterpret_cast<void*>(&trap_slot<Name, I>)...};
    static_assert(sizeof slots == sizeof table, "one trap per slot");
    std::memcpy(&table, slots, sizeof table);
}

jclass JNICALL FindClass(JNIEnv*, const char* name)
{
    record("FindClass %s", name);
    if (std::strcmp(name, main_class.name) == 0 && !asked("class=missing"))
        return reinterpret_cast<jclass>(&main_class);
    if (std::strcmp(name, string_class.name) == 0)
        return reinterpret_cast<jclass>(&string_class);
    pending = "java.lang.NoClassDefFoundError: TavlanPOS";
    return nullptr;
}

jboolean JNICALL ExceptionCheck(JNIEnv*)
{
    record("ExceptionCheck -> %d", pending ? 1 : 0);
    return pending ? JNI_TRUE : JNI_FALSE;
}

// Like the real one, describing also clears the exception.
void JNICALL ExceptionDescribe(JNIEnv*)
{
    record("ExceptionDescribe");
    if (pending)
        std::fprintf(stderr, "Exception in thread \"main\" %s\n", pending);
    std::fflush(stderr);
    pending = nullptr;
}

void JNICALL ExceptionClear(JNIEnv*)
{
    record("ExceptionClear");
    pending = nullptr;
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* sig)
{
    record("GetStaticMethodID %s %s %s", class_name(cls), name, sig);
    if (asked("main=missing") || std::strcmp(name, "main") != 0) {
        pending = "java.lang.NoSuchMethodError: main";
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(&main_method);
}

jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize length, jclass element, jobject initial)
{
    record("NewObjectArray %d %s %s", static_cast<int>(length), class_name(element),
           initial ? "initial" : "null");
    ArrayObject* array = &arrays[array_count++ % 4];
    *array = {length, element, initial};
    return reinterpret_cast<jobjectArray>(array);
}

void JNICALL CallStaticVoidMethod(JNIEnv*, jclass cls, jmethodID method, ...)
{
    va_list args;
    va_start(args, method);
    auto* array = reinterpret_cast<ArrayObject*>(va_arg(args, jobject));
    va_end(args);
    record("CallStaticVoidMethod %s %s String[%d]", class_name(cls),
           reinterpret_cast<MethodObject*>(method)->name, array ? static_cast<int>(array->length) : -1);
    if (asked("main=throws"))
        pending = "java.lang.IllegalStateException: the till is closed";
}

jint JNICALL DestroyJavaVM(JavaVM*)
{
    record("DestroyJavaVM");
    return JNI_OK;
}

JNINativeInterface_ env_table;
JNIInvokeInterface_ vm_table;
JNIEnv env_object;
JavaVM vm_object;

void set_up_tables()
{
    fill_with_traps<env_name>(env_table, std::make_index_sequence<sizeof env_table / sizeof(void*)>());
    fill_with_traps<vm_name>(vm_table, std::make_index_sequence<sizeof vm_table / sizeof(void*)>());
    env_table.FindClass = FindClass;
    env_table.ExceptionCheck = ExceptionCheck;
    env_table.ExceptionDescribe = ExceptionDescribe;
    env_table.ExceptionClear = ExceptionClear;
    env_table.GetStaticMethodID = GetStaticMethodID;
    env_table.NewObjectArray = NewObjectArray;
    env_table.CallStaticVoidMethod = CallStaticVoidMethod;
    vm_table.DestroyJavaVM = DestroyJavaVM;
    env_object.functions = &env_table;
    vm_object.functions = &vm_table;
}

}  // namespace

namespace {

[[maybe_unused]] jint create_java_vm(JavaVM** pvm, void** penv, void* args)
{
    const char* log_name = std::getenv("FAKEJVM_LOG");
    log_file = std::fopen(log_name ? log_name : "fakejvm.log", "w");
    if (!log_file)
        return JNI_ERR;
    const char* setting = std::getenv("FAKEJVM");
    mode = setting ? setting : "";
#ifdef FAKEJVM_DEPENDENCY
    record("dependency %d", fakedep_answer());
#endif
    auto* init = static_cast<JavaVMInitArgs*>(args);
    record("JNI_CreateJavaVM version=0x%08x nOptions=%d ignoreUnrecognized=%d",
           static_cast<unsigned>(init->version), static_cast<int>(init->nOptions),
           static_cast<int>(init->ignoreUnrecognized));
    for (jint i = 0; i < init->nOptions; ++i)
        record("option %s%s", escaped(init->options[i].optionString).c_str(),
               init->options[i].extraInfo ? " extraInfo" : "");
    int result = create_result();
    if (result != JNI_OK)
        return result;
    set_up_tables();
    *pvm = &vm_object;
    *penv = &env_object;
    return JNI_OK;
}

}  // namespace

// The variant without the export stands for a library that is not a Java runtime.
#ifndef FAKEJVM_NO_EXPORT
extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* args)
{
    return create_java_vm(pvm, penv, args);
}
#else
extern "C" JNIEXPORT int fakejvm_without_entry() { return 0; }
#endif
