// The refusals every dispatcher of eco words says the same way: a word that
// is not built, and a word of no row. Defined beside the word table
// (plek_eco_words.cpp).
#pragma once

#include <string>
#include <string_view>

// Posts "ECO: the eco word "<word>" is not available in this build yet." as
// an error; returns the error result "ERROR: eco <word>: this word is not available yet".
std::string post_word_not_built(std::string_view word);
// Posts "ECO: "<word>" is not an eco word; "eco help" lists the words." as an
// error; returns the error result "ERROR: eco: unknown word "<word>" (eco help lists the words)".
std::string post_unknown_word(std::string_view word);
// Posts "ECO: eco <word> needs the argument <name>; usage: <usage>" as an
// error; returns the error result "ERROR: eco <word>: missing argument <name>; usage: <usage>".
std::string post_missing_argument(std::string_view word, std::string_view name, std::string_view usage);
