// The launcher's own sentences. Each is declared once, a column for each language.
#include "words/messages.h"

Said::Said(const std::string& same)
{
    for (std::string& text : in)
        text = same;
}

Said say(const Message& message, std::initializer_list<Said> values)
{
    Said result;
    for (int language = 0; language < language_count; ++language) {
        std::string& out = result.in[language];
        for (const char* p = message.text[language]; *p; ++p) {
            bool placeholder = p[0] == '%' && p[1] >= '1' && p[1] <= '9';
            std::size_t index = placeholder ? static_cast<std::size_t>(p[1] - '1') : values.size();
            if (index < values.size()) {
                out += values.begin()[index].in[language];
                ++p;
            } else {
                out += *p;
            }
        }
    }
    return result;
}

Said operator+(const Said& left, const Said& right)
{
    Said result;
    for (int language = 0; language < language_count; ++language)
        result.in[language] = left.in[language] + right.in[language];
    return result;
}

void append(Said& list, const Message& separator, const Said& item)
{
    list = empty(list) ? item : list + say(separator) + item;
}

bool empty(const Said& said)
{
    return said.in[english].empty();
}

namespace message {

// The status texts as a message box shows them; standard output keeps the fixed English ones.
const Message no_class = {{"Unable to find the requested class", "İstenen sınıf bulunamadı"}};
const Message no_main = {{"main method not found", "main metodu bulunamadı"}};

const Message cannot_start = {{"TAVLAN POS cannot start: %1", "TAVLAN POS başlatılamıyor: %1"}};
const Message main_threw = {{"TAVLAN POS stopped because of an error.", "TAVLAN POS bir hata nedeniyle durdu."}};
// After closing the box: a start while it is open would find the folder held and be told so.
const Message console_report = {{
    "For the Java runtime's own report, run TavlanPOSc.exe from a command prompt in the installation folder "
    "after closing this message.",
    "Java çalışma ortamının kendi raporu için bu iletiyi kapattıktan sonra kurulum klasöründe bir komut "
    "isteminden TavlanPOSc.exe dosyasını çalıştırın."}};
// Where the launcher has no console twin beside it.
const Message runtime_report = {{
    "For the Java runtime's own report, run TavlanPOS.exe 2> report.txt from a command prompt in the "
    "installation folder after closing this message.",
    "Java çalışma ortamının kendi raporu için bu iletiyi kapattıktan sonra kurulum klasöründe bir komut "
    "isteminden TavlanPOS.exe 2> report.txt komutunu çalıştırın."}};

const Message runtime_not_loaded = {{"the Java runtime %1 could not be loaded: %2",
                                     "Java çalışma ortamı %1 yüklenemedi: %2"}};
// In place of runtime_not_loaded where Windows' application control refused the library or one it
// loads; %1 is its path, %2 the system's reason.
const Message runtime_blocked = {{
    "Windows' application control blocked the Java runtime %1, or a library it loads: %2. An "
    "administrator allows it: the vendor's signer in the App Control or AppLocker policy, or Intune "
    "as a managed installer of the package",
    "Windows uygulama denetimi Java çalışma ortamı %1 dosyasını veya yüklediği bir kitaplığı engelledi: "
    "%2. Bir yönetici buna izin verir: App Control veya AppLocker ilkesinde satıcının imzalayanı ya da "
    "paketin yönetilen yükleyicisi olarak Intune"}};
// In place of runtime_not_loaded where the library is one for another machine; %1 is its path in
// the application folder.
const Message runtime_32_bit = {{"%1 is a 32-bit library; TAVLAN POS needs a 64-bit Java runtime",
                                 "%1 32 bitlik bir kitaplık; TAVLAN POS 64 bitlik bir Java çalışma ortamı gerektirir"}};
const Message runtime_arm64 = {{"%1 is an ARM64 library; TAVLAN POS needs a Java runtime for x86-64",
                                "%1 bir ARM64 kitaplığı; TAVLAN POS x86-64 için bir Java çalışma ortamı gerektirir"}};
// Follows runtime_not_loaded where the launcher was started outside its folder; %1 is that folder.
const Message runtime_beside_launcher = {{
    "The launcher is in %1, beside its Java runtime: start it with that folder as its working folder "
    "(a shortcut's \"Start in\").",
    "Başlatıcı, Java çalışma ortamıyla birlikte %1 klasöründe: onu çalışma klasörü bu klasör olacak "
    "şekilde başlatın (kısayolun \"Başlama yeri\")."}};
const Message not_a_runtime = {{"%1 is not a Java runtime, it lacks %2: %3",
                                "%1 bir Java çalışma ortamı değil, %2 içermiyor: %3"}};
const Message no_memory_for_options = {{"there is not enough memory to read %1",
                                        "%1 dosyasını okumaya yetecek bellek yok"}};
// The vendor's option file, which a start needs; %1 is its name, %2 the system's reason.
const Message options_unreadable = {{"%1 cannot be read (%2)", "%1 okunamıyor (%2)"}};

// %1 is the JNI code's number, %2 its name and what it means.
const Message vm_not_created = {{"the Java VM could not be created (%1, %2).",
                                 "Java sanal makinesi oluşturulamadı (%1, %2)."}};
const Message jni_err = {{"JNI_ERR: unknown error", "JNI_ERR: bilinmeyen hata"}};
const Message jni_edetached = {{"JNI_EDETACHED: thread detached from the VM",
                                "JNI_EDETACHED: iş parçacığı sanal makineden ayrılmış"}};
const Message jni_eversion = {{"JNI_EVERSION: the runtime lacks JNI 10 and needs Java 10 or later",
                               "JNI_EVERSION: çalışma ortamında JNI 10 yok, Java 10 veya üstü gerekir"}};
const Message jni_enomem = {{"JNI_ENOMEM: not enough memory", "JNI_ENOMEM: yetersiz bellek"}};
const Message jni_eexist = {{"JNI_EEXIST: a VM already exists", "JNI_EEXIST: zaten bir sanal makine var"}};
const Message jni_einval = {{"JNI_EINVAL: invalid arguments", "JNI_EINVAL: geçersiz bağımsız değişkenler"}};
const Message jni_unknown = {{"unknown JNI error", "bilinmeyen JNI hatası"}};

// A second start in the folder; %1 is the running one's process id. Standard error only.
const Message already_running = {{"TavlanPOS: TAVLAN POS is already running in this folder (process %1)",
                                  "TavlanPOS: TAVLAN POS bu klasörde zaten çalışıyor (işlem %1)"}};
// Where the running one has shown no window for longer than a start takes.
const Message running_without_window = {{
    "TAVLAN POS is still running, without a window (process %1). End it in Task Manager (the "
    "Details tab, TavlanPOS.exe with PID %1), then start TAVLAN POS again.",
    "TAVLAN POS hâlâ çalışıyor, ancak penceresi yok (işlem %1). Görev Yöneticisi'nde sonlandırın "
    "(Ayrıntılar sekmesi, PID'si %1 olan TavlanPOS.exe), ardından TAVLAN POS'u yeniden başlatın."}};
// Where a windowed start's log is; %1 is its file.
const Message log_is = {{"This start's log: %1", "Bu başlatmanın günlüğü: %1"}};
// The log cannot be written; %1 is the system's reason. A warning: the till goes on.
const Message log_unwritable = {{"TavlanPOS: this start's log cannot be written (%1); TAVLAN POS goes on without it",
                                  "TavlanPOS: bu başlatmanın günlüğü yazılamıyor (%1); TAVLAN POS günlük olmadan devam ediyor"}};
// A launcher's own option line whose value it cannot read, and what it does instead.
const Message not_understood = {{"TavlanPOS: %1 line %2: %3 is not understood, so %4",
                                 "TavlanPOS: %1 %2. satır: %3 anlaşılamadı, bu yüzden %4"}};
const Message log_stays_on = {{"this start is logged", "bu başlatma günlüğe yazılıyor"}};
const Message cache_stays_off = {{"the class-data cache stays off", "sınıf verisi önbelleği kapalı kalıyor"}};
const Message one_till_per_folder = {{"one till runs in this folder", "bu klasörde tek kasa çalışıyor"}};
const Message no_restart = {{"the till is not started again after a fatal error",
                             "kasa ölümcül bir hatadan sonra yeniden başlatılmıyor"}};
// Windows replaces a file of the folder only at its next restart.
const Message update_waits = {
    {"an update of TAVLAN POS waits for Windows to restart. Restart Windows, then start TAVLAN POS again",
     "TAVLAN POS güncellemesi Windows'un yeniden başlatılmasını bekliyor. Windows'u yeniden başlatın, sonra TAVLAN POS'u "
     "yeniden başlatın"}};
// A character of a UTF-8 option file that the JVM's code page cannot hold.
const Message character_lost = {
    {"TavlanPOS: %1 line %2 holds %3 (%4), which the Java VM cannot get in its code page %5; it gets ? instead",
     "TavlanPOS: %1 %2. satır %3 (%4) içeriyor; Java sanal makinesi bunu %5 kod sayfasında alamaz, yerine ? alıyor"}};
// Before the status texts in a box, where the application's class or its main is missing.
const Message application_not_run = {{
    "TAVLAN POS cannot start: the application in Brenmark.jar could not be run.",
    "TAVLAN POS başlatılamıyor: Brenmark.jar içindeki uygulama çalıştırılamadı."}};
// What Windows shows for the till while it holds the session's end up to close.
const Message closing = {{"TAVLAN POS is closing.", "TAVLAN POS kapanıyor."}};
// The till's package asked it to close before replacing its files.
const Message closed_for_update = {{"TavlanPOS: closed for an update of its folder by the installation of its package",
                                    "TavlanPOS: paketinin kurulumu klasörünü güncellemek için kapattı"}};
// Where Windows' Shell Launcher starts the till again, the launcher's own restart would make two.
const Message restart_left_to_shell = {{
    "TavlanPOS: Windows' Shell Launcher runs TAVLAN POS as this user's shell and starts it again when it ends, so the "
    "launcher's own restart after a fatal error (-Dtavlan.restartAfterFatalError) stays off",
    "TavlanPOS: Windows'un Shell Launcher'ı TAVLAN POS'u bu kullanıcının kabuğu olarak çalıştırıyor ve kapandığında "
    "yeniden başlatıyor; bu yüzden başlatıcının ölümcül hatadan sonraki kendi yeniden başlatması "
    "(-Dtavlan.restartAfterFatalError) kapalı kalıyor"}};
const Message write_filter_exclusions = {{
    "TavlanPOS: the Unified Write Filter protects this user's folders, so that each restart of Windows throws away "
    "TAVLAN POS's class-data cache and logs. An administrator keeps them with these commands, then a restart of "
    "Windows:\n%1",
    "TavlanPOS: Birleşik Yazma Filtresi (Unified Write Filter) bu kullanıcının klasörlerini koruyor; Windows her "
    "yeniden başladığında TAVLAN POS'un sınıf verisi önbelleği ve günlükleri silinir. Bir yönetici bu komutlarla ve "
    "ardından Windows'u yeniden başlatarak onları korur:\n%1"}};
// Windows ends a session, or an installer asks the till to close, the same way.
const Message shutdown_overdue = {{
    "TavlanPOS: the application's shutdown did not finish within 20 s after Windows asked TAVLAN POS to close",
    "TavlanPOS: Windows TAVLAN POS'un kapanmasını istedikten sonra uygulamanın kapanışı 20 saniyede bitmedi"}};
const Message ended_in_creation = {{"the Java VM ended the process while it was being created",
                                    "Java sanal makinesi oluşturulurken işlemi sonlandırdı"}};
const Message ended_after_creation = {{
    "TAVLAN POS stopped: the Java VM ended the process after a fatal error",
    "TAVLAN POS durdu: Java sanal makinesi ölümcül bir hatadan sonra işlemi sonlandırdı"}};
// A crash that the JVM did not catch, on a thread outside its reach; %1 is the exception's code,
// %2 the module it happened in.
const Message crashed_outside_jvm = {{
    "TAVLAN POS stopped: a thread outside the Java VM's reach met the exception %1 in %2",
    "TAVLAN POS durdu: Java sanal makinesinin erişimi dışındaki bir iş parçacığında %2 içinde %1 özel durumu oluştu"}};
// Follows one of the two above: %1 is the file of the JVM's error report.
const Message error_report = {{"; its error report is %1", "; hata raporu %1 dosyasında"}};
// Follows a fatal error where the till started again by itself; %1 is which restart, %2 the most.
const Message started_again = {{"TAVLAN POS started again (%1 of %2).", "TAVLAN POS yeniden başlatıldı (%1 / %2)."}};

// Why the JVM may have refused its options; %1 is the option file's name, %2 its suspicious lines.
const Message options_from_memory = {{"It was given the default options from memory, as %1 could not be used.",
                                      "%1 kullanılamadığı için varsayılan seçenekler bellekten verildi."}};
const Message options_are_lines = {{"Its options are the lines of %1.",
                                    "Seçenekleri %1 dosyasının satırlarıdır."}};
const Message options_are_these_lines = {{"Its options are the lines of %1: %2.",
                                          "Seçenekleri %1 dosyasının satırlarıdır: %2."}};
// The same where both files are read: Turkish has the plural of "file".
const Message options_are_lines_of_files = {{"Its options are the lines of %1.",
                                             "Seçenekleri %1 dosyalarının satırlarıdır."}};
const Message options_are_these_lines_of_files = {{"Its options are the lines of %1: %2.",
                                                   "Seçenekleri %1 dosyalarının satırlarıdır: %2."}};

// %1 is the line's number, %2 what is wrong with it; findings of one line are joined with
// and_finding, lines with next_finding.
const Message line_finding = {{"line %1 %2", "%1. satır %2"}};
const Message next_finding = {{"; ", "; "}};
const Message and_finding = {{" and ", " ve "}};
const Message is_empty = {{"is empty", "boş"}};
const Message holds_only_blanks = {{"holds only blanks", "yalnızca boşluklardan oluşuyor"}};
const Message starts_with_bom = {{"starts with a byte-order mark", "bir bayt sırası işaretiyle (BOM) başlıyor"}};
const Message starts_with_blank = {{"starts with a blank", "bir boşlukla başlıyor"}};
const Message starts_with_tab = {{"starts with a tab", "bir sekmeyle başlıyor"}};
const Message ends_with_blank = {{"ends with a blank", "bir boşlukla bitiyor"}};
const Message ends_with_tab = {{"ends with a tab", "bir sekmeyle bitiyor"}};
// Said of the whole file, before its lines.
const Message saved_as_utf16 = {{
    "it is saved as UTF-16 (\"Unicode\") and is to be saved as ANSI or UTF-8",
    "dosya UTF-16 (\"Unicode\") olarak kaydedilmiş, ANSI veya UTF-8 olarak kaydedilmeli"}};
const Message is_utf16 = {{"is in UTF-16", "UTF-16 biçiminde"}};
// The same, where both option files are read; %1 is the file.
const Message file_saved_as_utf16 = {{
    "%1 is saved as UTF-16 (\"Unicode\") and is to be saved as ANSI or UTF-8",
    "%1 UTF-16 (\"Unicode\") olarak kaydedilmiş, ANSI veya UTF-8 olarak kaydedilmeli"}};
// NULs where the file is not UTF-16: what a power cut leaves of a file being saved, or a stray one.
const Message holds_only_nul = {{"holds only NUL bytes: the file may be damaged",
                                 "yalnızca NUL baytlarından oluşuyor: dosya bozulmuş olabilir"}};
const Message holds_nul = {{"holds a NUL byte; the option ends there",
                            "bir NUL baytı içeriyor; seçenek orada bitiyor"}};
const Message holds_carriage_return = {{"holds a carriage return", "bir satır başı (CR) karakteri içeriyor"}};
const Message ends_with_carriage_return = {{"ends with a carriage return", "bir satır başı (CR) karakteriyle bitiyor"}};
// %1 is the line's number, %2 the characters outside ASCII in the option's name.
const Message name_holds = {{"line %1: its name holds %2", "%1. satır: adında %2 var"}};
// %1 is a code point as U+2013, %2 what it is.
const Message named_character = {{"%1 (%2)", "%1 (%2)"}};
// A byte that no code page gives a character; %1 is its value as 0x96.
const Message byte_value = {{"the byte %1", "%1 baytı"}};
// After the tenth line named; %1 is how many more lines have findings.
const Message one_more_line = {{"and 1 more line", "ve 1 satır daha"}};
const Message more_lines = {{"and %1 more lines", "ve %1 satır daha"}};

namespace {

const struct {
    long code;
    Message name;
} look_alikes[] = {
    {0x00A0, {{"a non-breaking space", "bölünmez boşluk"}}},
    {0x0131, {{"a dotless \xC4\xB1", "noktasız \xC4\xB1"}}},
    {0x200B, {{"a zero-width space", "sıfır genişlikli boşluk"}}},
    {0x2013, {{"an en dash, not a hyphen", "kısa çizgi (en dash), tire değil"}}},
    {0x2014, {{"an em dash, not a hyphen", "uzun çizgi (em dash), tire değil"}}},
    {0x2018, {{"a typographic quote", "tipografik tırnak"}}},
    {0x2019, {{"a typographic quote", "tipografik tırnak"}}},
    {0x201C, {{"a typographic quote", "tipografik tırnak"}}},
    {0x201D, {{"a typographic quote", "tipografik tırnak"}}},
    {0x2212, {{"a minus sign, not a hyphen", "eksi işareti, tire değil"}}},
};

}  // namespace

const Message* look_alike(long code)
{
    for (const auto& known : look_alikes)
        if (known.code == code)
            return &known.name;
    return nullptr;
}

}  // namespace message
