// What the model is asked for and how its answer becomes the marked text the program reads.
// Pure: no input or output.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The seven values of an ad, in the order the program applies them.
struct TAd
{
    std::string sTitle;
    std::string sDesc;
    std::string sPrice;
    std::string sCondition;
    std::string sBrand;
    std::string sTags;
    std::string sCategory;
};

// The format the model is asked to answer in, strictest first; a server that refuses one is
// asked again with the next.
enum class TAnswerFormat
{
    JsonSchema,
    JsonObject,
    Free
};

extern const std::vector<std::string> CONDITIONS;
extern const std::vector<std::string> CATEGORIES;

std::string AdSystemPrompt();
// The "response_format" member for a format; null for Free.
nlohmann::json ResponseFormat(TAnswerFormat format);

// JSON nested more than 64 deep is read as no JSON at all, here and below: it is never walked.

// The model's text (JSON, possibly fenced or wrapped in prose, or marked text) as an ad, with
// what models get wrong repaired; nothing when no ad can be found in it.
std::optional<TAd> AdFromModelText(const std::string &sText);
// "Title:[…] Desc:[…] …": brackets inside values become parentheses, since the program cuts a
// value at the first "]" and looks a key up at its first occurrence.
std::string RenderMarkedText(const TAd &ad);

// Nearest listed value, or empty (condition) / "Miscellaneous" (category) when nothing is near.
std::string NormaliseCondition(const std::string &sValue);
std::string NormaliseCategory(const std::string &sValue);
// The first amount in the text as whole units, digits only; empty when there is none.
std::string NormalisePrice(const std::string &sValue);

// A chat-completions answer body, read.
struct TModelReply
{
    std::string sContent;      // the assistant's text
    std::string sFinishReason; // "stop", "length", …
    std::string sRefusal;      // set when the model declined
};
std::optional<TModelReply> ParseModelReply(const std::string &sBody);
// The message of an error answer ({"error":{"message":…}} and the like), else its text, as
// ShownModelText shows it.
std::string ModelErrorMessage(const std::string &sBody, const std::string &sKey);

// What the service shows of a text the model sent: masked, on one line, and past iMax bytes cut
// on a UTF-8 boundary, "…" marking the cut.
std::string ShownModelText(const std::string &sText, const std::string &sKey, size_t iMax);

// The text with "***" for the whole key anywhere, for any run of four or more characters that is
// the key's start or its end anywhere, and for any run of four or more of the key's characters
// at the text's start or end.
std::string Masked(std::string sText, const std::string &sKey);
// The text with "***" for the whole key anywhere, and nothing else changed: for an ad, which is
// never cut, and where four characters like the key's are the seller's words far more often.
std::string WithoutWholeKey(std::string sText, const std::string &sKey);
