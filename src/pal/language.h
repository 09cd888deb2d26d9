// The languages a person may be told something in: the user's interface language picks one.
#pragma once

enum Language { english, turkish, language_count };
