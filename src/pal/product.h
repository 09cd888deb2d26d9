// The product's name, with which every name of the launcher's own begins: its folders, its
// windows, its mutexes and events, its boxes' titles, the Application log's source. A literal, so
// that L"Local\\" TAVLAN_PRODUCT L" " is one wide string made by the compiler.
#pragma once

#define TAVLAN_PRODUCT "TAVLAN POS"
