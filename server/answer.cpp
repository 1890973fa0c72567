#include "answer.h"

#include <algorithm>
#include <cctype>

using nlohmann::json;

const std::vector<std::string> CONDITIONS{"New", "Used - Like New", "Used - Good", "Used - Fair"};

// The program's category list, in its order.
const std::vector<std::string> CATEGORIES{"Tools",
                                          "Furniture",
                                          "Household",
                                          "Garden",
                                          "Appliances",
                                          "Video Games",
                                          "Books, Movies & Music",
                                          "Bags & Luggage",
                                          "Women's clothing & shoes",
                                          "Men's clothing & shoes",
                                          "Jewelry & Accessories",
                                          "Health & beauty",
                                          "Pet Supplies",
                                          "Baby & kids",
                                          "Toys & Games",
                                          "Electronics & computers",
                                          "Mobile phones",
                                          "Bicycles",
                                          "Arts & Crafts",
                                          "Sports & Outdoors",
                                          "Auto parts",
                                          "Musical Instruments",
                                          "Antiques & Collectibles",
                                          "Garage Sale",
                                          "Miscellaneous"};

namespace {

const char *const FALLBACK_CATEGORY = "Miscellaneous";

// The fewest characters of the key that are masked when they stand alone.
const size_t MIN_KEY_RUN = 4;
// The longest model message shown, in bytes.
const size_t MAX_SHOWN_MESSAGE = 300;

// Deeper than any answer needs. The walks below recurse, and an answer nested thousands deep
// would overflow the stack.
const int MAX_JSON_DEPTH = 64;
// Members and items, keys among them; an ad has a few dozen.
const size_t MAX_JSON_VALUES = 100000;

bool IsAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
char Lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Lower-case letters and digits only: "Used - Like New" and "used like-new" compare equal.
std::string Folded(const std::string &sText)
{
    std::string sOut;
    for (char c : sText)
        if (IsAlnum(c))
            sOut += Lower(c);
    return sOut;
}

std::string Trimmed(const std::string &sText)
{
    const auto iStart = sText.find_first_not_of(" \t\r\n");
    if (iStart == std::string::npos)
        return {};
    return sText.substr(iStart, sText.find_last_not_of(" \t\r\n") - iStart + 1);
}

std::string Joined(const std::vector<std::string> &slItems, const std::string &sSeparator)
{
    std::string sOut;
    for (const std::string &sItem : slItems)
        sOut += (sOut.empty() ? "" : sSeparator) + sItem;
    return sOut;
}

// Words of three letters or more, a plural "s" taken off, so "Bicycle" meets "Bicycles".
std::vector<std::string> Words(const std::string &sText)
{
    std::vector<std::string> slWords;
    std::string sWord;
    for (size_t i = 0; i <= sText.size(); ++i) {
        if (i < sText.size() && IsAlnum(sText[i])) {
            sWord += Lower(sText[i]);
            continue;
        }
        if (sWord.size() > 3 && sWord.back() == 's')
            sWord.pop_back();
        if (sWord.size() >= 3 && sWord != "and")
            slWords.push_back(sWord);
        sWord.clear();
    }
    return slWords;
}

std::string ValueText(const json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float())
        return value.dump();
    if (value.is_array()) {
        std::vector<std::string> slItems;
        for (const json &item : value) {
            const std::string sItem = Trimmed(ValueText(item));
            if (!sItem.empty())
                slItems.push_back(sItem);
        }
        return Joined(slItems, ", ");
    }
    return {};
}

// Brackets and separators counted outside strings, before anything is parsed or walked: too
// deep, or more values than any answer needs (each costs the parser an allocation of tens of
// bytes, so 4 MB of "{}," would take some 140 MB).
bool TooCostly(const std::string &sText)
{
    int iDepth = 0;
    size_t iValues = 1;
    bool bInString = false;
    for (size_t i = 0; i < sText.size(); ++i) {
        const char c = sText[i];
        if (bInString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                bInString = false;
        } else if (c == '"') {
            bInString = true;
        } else if (c == '[' || c == '{') {
            if (++iDepth > MAX_JSON_DEPTH || ++iValues > MAX_JSON_VALUES)
                return true;
        } else if (c == ',' || c == ':') {
            if (++iValues > MAX_JSON_VALUES)
                return true;
        } else if ((c == ']' || c == '}') && iDepth > 0) {
            --iDepth;
        }
    }
    return false;
}

// Discarded when not JSON, nested too deep or too big to parse.
json Parsed(const std::string &sText)
{
    if (TooCostly(sText))
        return json(json::value_t::discarded);
    return json::parse(sText, nullptr, false);
}

// Which of the ad's fields a JSON member name means, by the names models tend to use.
std::string *FieldFor(TAd &ad, const std::string &sName)
{
    const std::string sKey = Folded(sName);
    if (sKey == "title" || sKey == "name" || sKey == "itemtitle")
        return &ad.sTitle;
    if (sKey == "desc" || sKey == "description")
        return &ad.sDesc;
    if (sKey == "price" || sKey == "askingprice")
        return &ad.sPrice;
    if (sKey == "condition")
        return &ad.sCondition;
    if (sKey == "brand" || sKey == "make" || sKey == "manufacturer")
        return &ad.sBrand;
    if (sKey == "tags" || sKey == "producttags" || sKey == "keywords" || sKey == "searchtags")
        return &ad.sTags;
    if (sKey == "category")
        return &ad.sCategory;
    return nullptr;
}

std::optional<TAd> AdFromJson(const json &object)
{
    // Some models wrap the ad: {"ad": {...}}.
    if (object.is_object() && object.size() == 1 && object.begin()->is_object())
        return AdFromJson(*object.begin());
    if (!object.is_object())
        return std::nullopt;
    TAd ad;
    bool bAny = false;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::string *field = FieldFor(ad, it.key())) {
            *field = ValueText(it.value());
            bAny = true;
        }
    return bAny ? std::optional<TAd>(ad) : std::nullopt;
}

// The text inside the first code fence, when there is one.
std::string WithoutFence(const std::string &sText)
{
    const auto iFence = sText.find("```");
    if (iFence == std::string::npos)
        return sText;
    const auto iBodyStart = sText.find('\n', iFence);
    if (iBodyStart == std::string::npos)
        return sText;
    const auto iEnd = sText.find("```", iBodyStart);
    return sText.substr(iBodyStart + 1,
                        iEnd == std::string::npos ? std::string::npos : iEnd - iBodyStart - 1);
}

std::optional<TAd> AdFromJsonText(const std::string &sText)
{
    const std::string sBody = WithoutFence(sText);
    const auto iOpen = sBody.find('{');
    const auto iClose = sBody.rfind('}');
    if (iOpen == std::string::npos || iClose == std::string::npos || iClose < iOpen)
        return std::nullopt;
    const json object = Parsed(sBody.substr(iOpen, iClose - iOpen + 1));
    if (object.is_discarded())
        return std::nullopt;
    return AdFromJson(object);
}

// Marked text as the program itself reads it, but keys found whatever their letter case.
std::optional<TAd> AdFromMarkedText(const std::string &sText)
{
    std::string sLower;
    for (char c : sText)
        sLower += Lower(c);
    TAd ad;
    bool bAny = false;
    const auto take = [&](std::string &sField, std::initializer_list<const char *> keys) {
        for (const char *sKey : keys) {
            const auto iKey = sLower.find(sKey);
            if (iKey == std::string::npos)
                continue;
            const auto iStart = iKey + std::char_traits<char>::length(sKey);
            const auto iEnd = sText.find(']', iStart);
            if (iEnd == std::string::npos)
                continue;
            sField = sText.substr(iStart, iEnd - iStart);
            bAny = true;
            return;
        }
    };
    take(ad.sTitle, {"title:["});
    take(ad.sDesc, {"desc:[", "description:["});
    take(ad.sPrice, {"price:["});
    take(ad.sCondition, {"condition:["});
    take(ad.sBrand, {"brand:["});
    take(ad.sTags, {"product tags:[", "tags:["});
    take(ad.sCategory, {"category:["});
    return bAny ? std::optional<TAd>(ad) : std::nullopt;
}

std::string Bracketless(std::string sValue)
{
    std::replace(sValue.begin(), sValue.end(), '[', '(');
    std::replace(sValue.begin(), sValue.end(), ']', ')');
    return sValue;
}

std::string OneLine(std::string sValue)
{
    std::replace_if(
        sValue.begin(), sValue.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; },
        ' ');
    return Trimmed(sValue);
}

// Whole units of a number written with "," or "." as separators: the last separator is the
// decimal one when one and two digits follow it, or when both kinds occur.
std::string WholeUnits(const std::string &sNumber)
{
    const auto iLastSep = sNumber.find_last_of(".,");
    std::string sWhole = sNumber;
    std::string sFraction;
    if (iLastSep != std::string::npos) {
        const char cSep = sNumber[iLastSep];
        const size_t iFractionDigits = sNumber.size() - iLastSep - 1;
        const bool bOnlyOne = sNumber.find(cSep) == iLastSep;
        const bool bBoth = sNumber.find(cSep == '.' ? ',' : '.') != std::string::npos;
        if ((bOnlyOne && iFractionDigits >= 1 && iFractionDigits <= 2) || bBoth) {
            sWhole = sNumber.substr(0, iLastSep);
            sFraction = sNumber.substr(iLastSep + 1);
        }
    }
    std::string sDigits;
    for (char c : sWhole)
        if (c >= '0' && c <= '9')
            sDigits += c;
    sDigits.erase(0, std::min(sDigits.find_first_not_of('0'), sDigits.size() - 1));
    if (!sFraction.empty() && sFraction[0] >= '5') {
        // Round half up on the digit string: any length, no overflow.
        int i = static_cast<int>(sDigits.size()) - 1;
        while (i >= 0 && sDigits[i] == '9')
            sDigits[i--] = '0';
        if (i < 0)
            sDigits.insert(sDigits.begin(), '1');
        else
            ++sDigits[i];
    }
    return sDigits;
}

} // namespace

std::string AdSystemPrompt()
{
    return "You write classified ads for second-hand items from the seller's photos and notes. "
           "Answer with one JSON object and nothing else, with exactly these members: "
           "\"title\" (a short ad title), "
           "\"description\" (the ad text), "
           "\"price\" (a fair asking price as a whole number in the seller's currency, digits "
           "only), "
           "\"condition\" (exactly one of: " +
           Joined(CONDITIONS, "; ") +
           "), "
           "\"brand\" (the brand, or an empty string when it cannot be seen), "
           "\"tags\" (a list of search keywords), "
           "\"category\" (exactly one of: " +
           Joined(CATEGORIES, "; ") +
           "). Follow the seller's instructions about wording and content, but always answer in "
           "this JSON form.";
}

json ResponseFormat(TAnswerFormat format)
{
    switch (format) {
    case TAnswerFormat::JsonSchema: {
        const json text = {{"type", "string"}};
        json schema = {
            {"type", "object"},
            {"additionalProperties", false},
            {"required",
             {"title", "description", "price", "condition", "brand", "tags", "category"}},
            {"properties",
             {{"title", text},
              {"description", text},
              {"price", {{"type", "integer"}}},
              {"condition", {{"type", "string"}, {"enum", CONDITIONS}}},
              {"brand", text},
              {"tags", {{"type", "array"}, {"items", text}}},
              {"category", {{"type", "string"}, {"enum", CATEGORIES}}}}}};
        return {{"type", "json_schema"},
                {"json_schema",
                 {{"name", "classified_ad"}, {"strict", true}, {"schema", std::move(schema)}}}};
    }
    case TAnswerFormat::JsonObject:
        return {{"type", "json_object"}};
    case TAnswerFormat::Free:
        break;
    }
    return nullptr;
}

std::optional<TAd> AdFromModelText(const std::string &sText)
{
    std::optional<TAd> ad = AdFromJsonText(sText);
    if (!ad)
        ad = AdFromMarkedText(sText);
    if (!ad)
        return std::nullopt;
    ad->sTitle = OneLine(ad->sTitle);
    ad->sDesc = Trimmed(ad->sDesc);
    ad->sPrice = NormalisePrice(ad->sPrice);
    ad->sCondition = NormaliseCondition(ad->sCondition);
    ad->sBrand = OneLine(ad->sBrand);
    ad->sTags = Trimmed(ad->sTags);
    ad->sCategory = NormaliseCategory(ad->sCategory);
    return ad;
}

std::string RenderMarkedText(const TAd &ad)
{
    return "Title:[" + Bracketless(ad.sTitle) + "] Desc:[" + Bracketless(ad.sDesc) + "] Price:[" +
           Bracketless(ad.sPrice) + "] Condition:[" + Bracketless(ad.sCondition) + "] Brand:[" +
           Bracketless(ad.sBrand) + "] Product Tags:[" + Bracketless(ad.sTags) + "] Category:[" +
           Bracketless(ad.sCategory) + "]";
}

std::string NormaliseCondition(const std::string &sValue)
{
    const std::string sFolded = Folded(sValue);
    for (const std::string &sCondition : CONDITIONS)
        if (sFolded == Folded(sCondition))
            return sCondition;
    // Whole words, so that "unused" is no "used"; what denies use is read before "used".
    std::vector<std::string> slWords(1);
    for (char c : sValue) {
        if (IsAlnum(c))
            slWords.back() += Lower(c);
        else if (!slWords.back().empty())
            slWords.emplace_back();
    }
    const auto has = [&](std::initializer_list<const char *> phrase) {
        for (size_t i = 0; i + phrase.size() <= slWords.size(); ++i)
            if (std::equal(phrase.begin(), phrase.end(), slWords.begin() + long(i),
                           [](const char *sWord, const std::string &s) { return s == sWord; }))
                return true;
        return false;
    };
    if (has({"unused"}) || has({"never", "used"}) || has({"not", "used"}) ||
        has({"brand", "new"}) || has({"sealed"}) || has({"new", "with", "tags"}))
        return CONDITIONS[0];
    for (auto phrase : {std::initializer_list<const char *>{"like", "new"},
                        {"as", "new"},
                        {"likenew"},
                        {"mint"},
                        {"excellent"},
                        {"pristine"}})
        if (has(phrase))
            return CONDITIONS[1];
    for (const char *sWord : {"fair", "poor", "worn", "acceptable", "damaged"})
        if (has({sWord}))
            return CONDITIONS[3];
    for (auto phrase : {std::initializer_list<const char *>{"good"},
                        {"used"},
                        {"preowned"},
                        {"pre", "owned"},
                        {"secondhand"},
                        {"second", "hand"}})
        if (has(phrase))
            return CONDITIONS[2];
    if (has({"new"}))
        return CONDITIONS[0];
    return {};
}

std::string NormaliseCategory(const std::string &sValue)
{
    const std::string sFolded = Folded(sValue);
    for (const std::string &sCategory : CATEGORIES)
        if (sFolded == Folded(sCategory))
            return sCategory;
    const std::vector<std::string> slWords = Words(sValue);
    const std::string *best = nullptr;
    size_t iBestShared = 0;
    for (const std::string &sCategory : CATEGORIES) {
        size_t iShared = 0;
        for (const std::string &sWord : Words(sCategory))
            iShared += std::count(slWords.begin(), slWords.end(), sWord);
        if (iShared > iBestShared) {
            iBestShared = iShared;
            best = &sCategory;
        }
    }
    return best ? *best : FALLBACK_CATEGORY;
}

std::string NormalisePrice(const std::string &sValue)
{
    const auto iStart = sValue.find_first_of("0123456789");
    if (iStart == std::string::npos)
        return {};
    auto iEnd = iStart;
    while (iEnd < sValue.size() &&
           ((sValue[iEnd] >= '0' && sValue[iEnd] <= '9') ||
            ((sValue[iEnd] == ',' || sValue[iEnd] == '.') && iEnd + 1 < sValue.size() &&
             sValue[iEnd + 1] >= '0' && sValue[iEnd + 1] <= '9')))
        ++iEnd;
    return WholeUnits(sValue.substr(iStart, iEnd - iStart));
}

std::optional<TModelReply> ParseModelReply(const std::string &sBody)
{
    const json reply = Parsed(sBody);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("choices") ||
        !reply["choices"].is_array() || reply["choices"].empty())
        return std::nullopt;
    const json &choice = reply["choices"][0];
    if (!choice.is_object())
        return std::nullopt;
    TModelReply out;
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
        out.sFinishReason = choice["finish_reason"].get<std::string>();
    if (!choice.contains("message") || !choice["message"].is_object())
        return std::nullopt;
    const json &message = choice["message"];
    if (message.contains("refusal") && message["refusal"].is_string())
        out.sRefusal = message["refusal"].get<std::string>();
    if (message.contains("content")) {
        const json &content = message["content"];
        if (content.is_string()) {
            out.sContent = content.get<std::string>();
        } else if (content.is_array()) {
            // Some servers answer with a list of parts.
            for (const json &part : content)
                if (part.is_object() && part.contains("text") && part["text"].is_string())
                    out.sContent += part["text"].get<std::string>();
        }
    }
    return out;
}

std::string WithoutWholeKey(std::string sText, const std::string &sKey)
{
    if (sKey.empty())
        return sText;
    for (auto iAt = sText.find(sKey); iAt != std::string::npos; iAt = sText.find(sKey, iAt))
        sText.replace(iAt, sKey.size(), "***");
    return sText;
}

std::string Masked(std::string sText, const std::string &sKey)
{
    if (sKey.empty())
        return sText;
    if (sKey.size() < MIN_KEY_RUN)
        return WithoutWholeKey(std::move(sText), sKey);
    const size_t iText = sText.size();
    const size_t iKey = sKey.size();
    // [start, end) runs to mask, found on the text as it came.
    std::vector<std::pair<size_t, size_t>> runs;
    const auto take = [&](size_t iStart, size_t iLength) {
        if (iLength >= MIN_KEY_RUN)
            runs.emplace_back(iStart, iStart + iLength);
    };
    // The key's start or its end, the whole key among them, anywhere: what a hosted API shows
    // of a wrong key ("sk-tes****5b4a").
    for (size_t i = 0; i < iText; ++i) {
        size_t iLength = 0;
        while (iLength < iKey && i + iLength < iText && sText[i + iLength] == sKey[iLength])
            ++iLength;
        take(i, iLength);
        iLength = 0;
        while (iLength < iKey && iLength <= i && sText[i - iLength] == sKey[iKey - 1 - iLength])
            ++iLength;
        take(i + 1 - iLength, iLength);
    }
    // Any part of the key where the text begins or ends, where a cut may have left it.
    size_t iAtStart = 0;
    size_t iAtEnd = 0;
    for (size_t iFrom = 0; iFrom < iKey; ++iFrom) {
        size_t iLength = 0;
        while (iFrom + iLength < iKey && iLength < iText && sText[iLength] == sKey[iFrom + iLength])
            ++iLength;
        iAtStart = std::max(iAtStart, iLength);
        iLength = 0;
        while (iLength <= iFrom && iLength < iText &&
               sText[iText - 1 - iLength] == sKey[iFrom - iLength])
            ++iLength;
        iAtEnd = std::max(iAtEnd, iLength);
    }
    take(0, iAtStart);
    take(iText - iAtEnd, iAtEnd);
    if (runs.empty())
        return sText;
    std::sort(runs.begin(), runs.end());
    std::string sOut;
    size_t iCopied = 0;
    for (size_t i = 0; i < runs.size();) {
        const size_t iStart = runs[i].first;
        size_t iEnd = runs[i].second;
        // Overlapping or touching runs become one mask.
        for (++i; i < runs.size() && runs[i].first <= iEnd; ++i)
            iEnd = std::max(iEnd, runs[i].second);
        sOut.append(sText, iCopied, iStart - iCopied);
        sOut += "***";
        iCopied = iEnd;
    }
    sOut.append(sText, iCopied, std::string::npos);
    return sOut;
}

std::string ShownModelText(const std::string &sText, const std::string &sKey, size_t iMax)
{
    // Masked first: the cut could leave a part of the key that no longer reads as one.
    std::string sShown = OneLine(Masked(sText, sKey));
    if (sShown.size() <= iMax)
        return sShown;
    size_t iCut = iMax;
    // Never cut a UTF-8 sequence in two.
    while (iCut > 0 && (static_cast<unsigned char>(sShown[iCut]) & 0xC0) == 0x80)
        --iCut;
    return sShown.substr(0, iCut) + "…";
}

std::string ModelErrorMessage(const std::string &sBody, const std::string &sKey)
{
    std::string sMessage = sBody;
    const json reply = Parsed(sBody);
    if (!reply.is_discarded() && reply.is_object()) {
        const json *error = reply.contains("error") ? &reply["error"] : &reply;
        if (error->is_string())
            sMessage = error->get<std::string>();
        else if (error->is_object())
            for (const char *sName : {"message", "detail", "msg"})
                if (error->contains(sName) && (*error)[sName].is_string()) {
                    sMessage = (*error)[sName].get<std::string>();
                    break;
                }
    }
    // Masked once decoded: the JSON may spell the key with escapes.
    return ShownModelText(sMessage, sKey, MAX_SHOWN_MESSAGE);
}
