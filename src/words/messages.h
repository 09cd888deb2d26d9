// The launcher's own sentences, in each language that a message box may speak. Standard output
// and error always get the English ones: technicians, logs and scripts read those.
#pragma once

#include "pal/language.h"

#include <initializer_list>
#include <string>

// One sentence in every language, with %1, %2, ... where the values go.
struct Message {
    const char* text[language_count];
};

// A text in every language, made once. What needs no translation (a path, a number, the system's
// reason, the JVM's words) is the same text in each.
struct Said {
    std::string in[language_count];

    Said() = default;
    Said(const std::string& same);
    Said(const char* same) : Said(std::string(same)) {}
};

// `message` in every language, with %1, %2, ... replaced by `values` in order.
Said say(const Message& message, std::initializer_list<Said> values = {});

Said operator+(const Said& left, const Said& right);

// `item` after the others in `list`, with `separator` between them.
void append(Said& list, const Message& separator, const Said& item);

bool empty(const Said& said);

namespace message {

extern const Message no_class, no_main;
extern const Message cannot_start, main_threw, console_report, runtime_report;
extern const Message runtime_not_loaded, runtime_blocked, runtime_32_bit, runtime_arm64, runtime_beside_launcher, not_a_runtime, no_memory_for_options,
    options_unreadable;
extern const Message vm_not_created, jni_err, jni_edetached, jni_eversion, jni_enomem, jni_eexist,
    jni_einval, jni_unknown;
extern const Message already_running, running_without_window;
extern const Message closing, closed_for_update, shutdown_overdue, log_is, log_unwritable, application_not_run;
extern const Message update_waits;
extern const Message restart_left_to_shell, write_filter_exclusions;
extern const Message not_understood, log_stays_on, cache_stays_off, one_till_per_folder, no_restart, character_lost;
extern const Message ended_in_creation, ended_after_creation, crashed_outside_jvm, error_report, started_again;
extern const Message options_from_memory, options_are_lines, options_are_these_lines, options_are_lines_of_files,
    options_are_these_lines_of_files;
extern const Message line_finding, next_finding, and_finding, is_empty, holds_only_blanks,
    starts_with_bom, starts_with_blank, starts_with_tab, ends_with_blank, ends_with_tab;
extern const Message saved_as_utf16, file_saved_as_utf16, is_utf16, holds_only_nul, holds_nul, holds_carriage_return, ends_with_carriage_return, name_holds,
    named_character, byte_value, one_more_line, more_lines;

// The name of a character that looks like an ASCII one, or like nothing, and comes with copied
// text or a Turkish keyboard; null for any other.
const Message* look_alike(long code);

}  // namespace message
