/*
 * Reads a multipart/form-data body as it arrives, keeping the prompt in memory and spooling each
 * photo to a temporary file that vanishes once closed. FormBoundary yields the boundary for a
 * TUploadReader; Feed then takes the body in pieces of any size, and Finish must come last, since
 * only it decodes the prompt and settles the picture types. Between calls the reader carries its
 * state, the bytes not yet taken and the first refusal, which ends all further reading. The
 * spooled photos are later read back by offset through ReadAt, while the request to the model is
 * being sent.
 */
#include "multipart.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <random>
#include <string_view>

namespace {

// Enough for PictureType, whose furthest look, at WebP, ends at byte 12.
const size_t HEAD_BYTES = 16;

// Gives 0 to 15, or -1 for a character that is no hex digit, so a caller can test both digits of
// an escape before using either.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A part's headers: a few lines, never a photo's worth.
const size_t MAX_PART_HEADERS = 8192;
// Also bounds how long AfterDelimiter waits for the end of a delimiter's line.
const size_t MAX_PADDING = 256;

// Keeps blanks, unlike the function of the same name in model.cpp, so callers here trim as well.
std::string Lowered(std::string sText)
{
    // The cast to unsigned char matters: std::tolower is undefined for the negative values that
    // bytes above 127 take where char is signed.
    for (char &c : sText)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sText;
}

// Strips spaces and tabs only. A line break stays in the text.
std::string Trimmed(const std::string &sText)
{
    const size_t iFirst = sText.find_first_not_of(" \t");
    if (iFirst == std::string::npos)
        return {};
    return sText.substr(iFirst, sText.find_last_not_of(" \t") - iFirst + 1);
}

// The parameters of a header value such as `form-data; name="csv[]"; filename="a.jpg"`, names
// lowered; false when a quoted value is left open.
bool HeaderParameters(const std::string &sValue, std::string &sFirst,
                      std::vector<std::pair<std::string, std::string>> &parameters)
{
    // From here on i stands on the semicolon before the next parameter, or is npos after the last
    // one. Only the leading value and the names are lowered; parameter values keep their case,
    // which a boundary needs.
    size_t i = sValue.find(';');
    sFirst = Lowered(Trimmed(sValue.substr(0, i)));
    while (i != std::string::npos && i < sValue.size()) {
        ++i;
        const size_t iEquals = sValue.find('=', i);
        // A trailing semicolon with nothing but blanks after it is accepted; other text without an
        // equals sign is not.
        if (iEquals == std::string::npos)
            return Trimmed(sValue.substr(i)).empty();
        std::string sName = Lowered(Trimmed(sValue.substr(i, iEquals - i)));
        size_t iAt = sValue.find_first_not_of(" \t", iEquals + 1);
        std::string sParameter;
        if (iAt != std::string::npos && sValue[iAt] == '"') {
            for (++iAt;; ++iAt) {
                if (iAt >= sValue.size())
                    return false;
                if (sValue[iAt] == '"')
                    break;
                // A backslash makes the next character literal, so a\"b inside quotes gives a"b
                // and the quote does not end the value. A backslash at the very end has nothing to
                // escape, and the value then fails as left open.
                if (sValue[iAt] == '\\' && iAt + 1 < sValue.size())
                    ++iAt;
                sParameter += sValue[iAt];
            }
            // The search starts after the closing quote, so a semicolon inside the quotes does not
            // split the value. Only blanks may stand between that quote and the next semicolon.
            i = sValue.find(';', iAt + 1);
            if (!Trimmed(sValue.substr(iAt + 1, i - iAt - 1)).empty())
                return false;
        } else {
            i = sValue.find(';', iEquals);
            sParameter = Trimmed(sValue.substr(iEquals + 1, i - iEquals - 1));
        }
        parameters.emplace_back(std::move(sName), std::move(sParameter));
    }
    return true;
}

} // namespace

// Does not report failure itself: each early return leaves no usable file, and StartPart asks
// IsOpen() right after making one.
TSpoolFile::TSpoolFile()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    const std::filesystem::path candidate = folder / ("quandle-photo-" + RandomHex(24));
#ifdef _WIN32
    // Never a file someone else placed there (in the user's own %TEMP%), and deleted by the
    // system once closed, as the unlinked file is elsewhere: nothing is left behind, whatever
    // ends the process.
    const HANDLE handle =
        CreateFileW(candidate.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    const int iDescriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    // The descriptor did not take the handle over, so it is closed here. Once it has, closing the
    // descriptor closes the handle too, and after _fdopen the stream owns both.
    if (iDescriptor < 0) {
        CloseHandle(handle);
        return;
    }
    file = _fdopen(iDescriptor, "w+b");
    if (!file)
        _close(iDescriptor);
#else
    const std::string sCandidate = candidate.string();
    // Never a file someone else placed there, and readable by this user alone from its first
    // moment: the photos are the sellers'.
    const int iDescriptor = open(sCandidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (iDescriptor < 0)
        return;
    file = fdopen(iDescriptor, "w+b");
    // The unlinking below is not reached on this path, so the descriptor and the name are both
    // cleaned up here.
    if (!file) {
        close(iDescriptor);
        std::remove(sCandidate.c_str());
        return;
    }
    // Unlinked at once: nothing is left behind, whatever ends the process.
    std::remove(sCandidate.c_str());
#endif
}

TSpoolFile::~TSpoolFile()
{
    if (file)
        std::fclose(file);
}

// Works only until the first ReadAt, which ends the writing phase for good. After a short write
// iSize is left unchanged, and TakeData refuses the upload.
bool TSpoolFile::Write(const char *data, size_t iLength)
{
    if (!file || !bWriting || std::fwrite(data, 1, iLength, file) != iLength)
        return false;
    iSize += iLength;
    iPosition = iSize;
    return true;
}

// Reads that follow one another skip the seek: after 49152 bytes from offset 0, a read at 49152
// goes straight on. Returns 0 without a file, on a failed seek and at the end; TRequestBody::Next
// asks only for offsets below Size(), so it takes 0 as a failure.
size_t TSpoolFile::ReadAt(uint64_t iOffset, char *data, size_t iLength)
{
    if (!file)
        return 0;
    if (bWriting || iOffset != iPosition) {
        // A seek also ends the writing phase, as C requires between a write and a read.
        if (std::fseek(file, static_cast<long>(iOffset), SEEK_SET) != 0)
            return 0;
        bWriting = false;
    }
    const size_t iRead = std::fread(data, 1, iLength, file);
    iPosition = iOffset + iRead;
    return iRead;
}

// Used for names that must not collide or be foreseen: the spool files, and the placeholders in
// the model request. Each digit carries four bits, so the 24 digits of a file name hold 96.
std::string RandomHex(int iDigits)
{
    std::random_device random;
    static const char HEX[] = "0123456789abcdef";
    std::string sDigits;
    for (int i = 0; i < iDigits; ++i)
        sDigits += HEX[random() % 16];
    return sDigits;
}

// Never fails and never makes the text longer. "=3D" becomes 3 * 16 + 13 = 61, an equals sign, and
// lower-case digits are taken as well.
std::string DecodeQuotedPrintable(const std::string &sEncoded)
{
    std::string sOut;
    sOut.reserve(sEncoded.size());
    for (size_t i = 0; i < sEncoded.size(); ++i) {
        const char c = sEncoded[i];
        if (c != '=') {
            sOut += c;
            continue;
        }
        // i + 1 is at most the size, a position that compare accepts, so an equals sign at the
        // very end reaches the last branch instead of throwing.
        if (sEncoded.compare(i + 1, 2, "\r\n") == 0) {
            i += 2; // soft line break
        } else if (sEncoded.compare(i + 1, 1, "\n") == 0) {
            i += 1;
        } else if (i + 2 < sEncoded.size() && HexValue(sEncoded[i + 1]) >= 0 &&
                   HexValue(sEncoded[i + 2]) >= 0) {
            sOut += static_cast<char>(HexValue(sEncoded[i + 1]) * 16 + HexValue(sEncoded[i + 2]));
            i += 2;
        } else {
            sOut += c; // not an escape: kept as sent
        }
    }
    return sOut;
}

std::string PictureType(const std::string &sHead)
{
    // The size is tested first because compare throws when its position lies past the end, as it
    // would for a head shorter than 8 bytes in the WebP check.
    const auto startsWith = [&](const char *sMagic, size_t iLength, size_t iAt = 0) {
        return sHead.size() >= iAt + iLength && sHead.compare(iAt, iLength, sMagic, iLength) == 0;
    };
    if (startsWith("\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (startsWith("\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return "image/gif";
    // The four bytes between the two marks hold the file's length and are not looked at.
    if (startsWith("RIFF", 4) && startsWith("WEBP", 4, 8))
        return "image/webp";
    return {};
}

// An empty result means that no boundary can be used: another content type, broken parameters,
// none given, or one over the 70 characters that multipart allows.
std::string FormBoundary(const std::string &sContentType)
{
    std::string sType;
    std::vector<std::pair<std::string, std::string>> parameters;
    if (!HeaderParameters(sContentType, sType, parameters) || sType != "multipart/form-data")
        return {};
    for (const auto &[sName, sValue] : parameters)
        if (sName == "boundary" && sValue.size() <= 70)
            return sValue;
    return {};
}

TUploadReader::TUploadReader(const TLimits &limits, const std::string &sBoundary)
    : limits(limits)
    , sDelimiter("\r\n--" + sBoundary)
    // The first delimiter has no line break before it: one is supplied.
    , sPending("\r\n")
{}

// Keeps the first refusal, so a later one cannot hide the cause. It returns false so that callers
// can refuse and leave in one statement.
bool TUploadReader::Refuse(int iStatus, std::string sReason)
{
    if (refusal.iStatus == 0)
        refusal = {iStatus, std::move(sReason)};
    return false;
}

// A piece may end anywhere, even inside a delimiter: Step leaves what it cannot decide yet in
// sPending, and the next piece is added to it.
bool TUploadReader::Feed(const char *data, size_t iLength)
{
    if (refusal.iStatus != 0)
        return false;
    sPending.append(data, iLength);
    while (Step()) {
    }
    // Taken bytes go once a piece, not once a step: many small parts in a piece stay linear.
    sPending.erase(0, iTaken);
    iTaken = 0;
    return refusal.iStatus == 0;
}

// One move through the pending bytes; false when more bytes are needed or the body is refused.
bool TUploadReader::Step()
{
    if (refusal.iStatus != 0)
        return false;
    // A view into sPending, so nothing may change that string during a step; taken bytes are only
    // counted in iTaken.
    const std::string_view rest = std::string_view(sPending).substr(iTaken);
    switch (state) {
    case TState::Preamble:
    case TState::PartData: {
        // Without a match, the last bytes, one fewer than the delimiter has, are held back, as a
        // delimiter may have begun in them. With a delimiter of 10 bytes and 100 pending, 91 are
        // passed on and 9 wait. Text before the first delimiter is dropped by the same steps,
        // without TakeData.
        const size_t iAt = rest.find(sDelimiter);
        // Whatever cannot be the start of a delimiter is the part's.
        const size_t iSafe = iAt != std::string::npos ? iAt
                             : rest.size() >= sDelimiter.size()
                                 ? rest.size() - sDelimiter.size() + 1
                                 : 0;
        if (state == TState::PartData && iSafe > 0)
            TakeData(rest.data(), iSafe);
        // TakeData returns nothing, so a refusal made in it is noticed here.
        if (refusal.iStatus != 0)
            return false;
        if (iAt == std::string::npos) {
            iTaken += iSafe;
            return false;
        }
        iTaken += iAt + sDelimiter.size();
        state = TState::AfterDelimiter;
        return true;
    }
    case TState::AfterDelimiter: {
        // The two hyphens of the closing delimiter. They are not taken here, since the epilogue
        // discards everything pending anyway.
        if (rest.compare(0, 2, "--") == 0) {
            state = TState::Epilogue;
            return true;
        }
        // A delimiter's line may end in a little white space, never in more than a line's worth.
        const size_t iEnd = rest.find("\r\n");
        if (iEnd == std::string::npos) {
            // Up to two bytes are left undecided, as a lone hyphen may still become the closing
            // mark. The carriage return is allowed because its line feed may come with the next
            // piece.
            if (rest.size() > MAX_PADDING ||
                (rest.size() > 2 && rest.find_first_not_of(" \t\r") != std::string::npos))
                return Refuse(400, "The body is not complete multipart form data.");
            return false;
        }
        if (iEnd > MAX_PADDING || rest.find_first_not_of(" \t") < iEnd)
            return Refuse(400, "The body is not complete multipart form data.");
        iTaken += iEnd + 2;
        state = TState::PartHeaders;
        return true;
    }
    case TState::PartHeaders: {
        // A part without headers starts with the empty line at once.
        const size_t iEnd = rest.compare(0, 2, "\r\n") == 0 ? 0 : rest.find("\r\n\r\n");
        if (iEnd == std::string::npos ? rest.size() > MAX_PART_HEADERS : iEnd > MAX_PART_HEADERS)
            return Refuse(431, "A part's headers are longer than " +
                                   std::to_string(MAX_PART_HEADERS) + " bytes.");
        if (iEnd == std::string::npos)
            return false;
        const std::string sHeaders(rest.substr(0, iEnd));
        // Skips the empty line too: two bytes when it stands alone, four when it follows the last
        // header's own line break.
        iTaken += iEnd == 0 ? 2 : iEnd + 4;
        if (!StartPart(sHeaders))
            return false;
        state = TState::PartData;
        return true;
    }
    case TState::Epilogue:
        iTaken = sPending.size();
        return false;
    }
    return false;
}

// Sets the kind that TakeData goes by until the next part. Each false return has gone through
// Refuse, so Step can simply stop.
bool TUploadReader::StartPart(const std::string &sHeaders)
{
    std::string sName;
    bool bNamed = false;
    // The last line has no line break after it: its end is the size, and iFrom then lands two past
    // that and ends the loop. Empty headers still give one empty line, which is refused.
    for (size_t iFrom = 0; iFrom <= sHeaders.size();) {
        size_t iEnd = sHeaders.find("\r\n", iFrom);
        if (iEnd == std::string::npos)
            iEnd = sHeaders.size();
        const std::string sLine = sHeaders.substr(iFrom, iEnd - iFrom);
        iFrom = iEnd + 2;
        // A line break inside a value, or a line that is not "Name: value", is not a header:
        // the part cannot be read as its sender meant it.
        const size_t iColon = sLine.find(':');
        if (iColon == std::string::npos || iColon == 0 || sLine[0] == ' ' || sLine[0] == '\t' ||
            sLine.find_first_of("\r\n") != std::string::npos)
            return Refuse(400, "A part's headers could not be read.");
        if (Lowered(Trimmed(sLine.substr(0, iColon))) != "content-disposition")
            continue;
        std::string sDisposition;
        std::vector<std::pair<std::string, std::string>> parameters;
        if (!HeaderParameters(sLine.substr(iColon + 1), sDisposition, parameters) ||
            sDisposition != "form-data")
            return Refuse(400, "A part's headers could not be read.");
        // The last name given wins.
        for (const auto &[sParameter, sValue] : parameters)
            if (sParameter == "name") {
                sName = sValue;
                bNamed = true;
            }
    }
    // A flag and not a test for an empty sName: a part named "" does have a name, and is ignored
    // like other unknown ones.
    if (!bNamed)
        return Refuse(400, "A part has no name.");
    if (sName == "content") {
        if (bHavePrompt)
            return Refuse(400, "The body holds more than one \"content\" part.");
        bHavePrompt = true;
        kind = TPartKind::Prompt;
    } else if (sName == "csv[]") {
        // Checked before the photo is added, so no spool file is made for one too many.
        if (upload.photos.size() >= limits.iMaxPhotos)
            return Refuse(413,
                          "More than " + std::to_string(limits.iMaxPhotos) + " photos were sent.");
        upload.photos.emplace_back();
        if (!upload.photos.back().file->IsOpen())
            return Refuse(500, "The photo could not be stored for the request.");
        kind = TPartKind::Photo;
    } else {
        kind = TPartKind::Ignored;
    }
    return true;
}

// Called as often as a part's bytes come in, so each limit is tested against what is already held
// plus the new bytes, before they are stored.
void TUploadReader::TakeData(const char *data, size_t iLength)
{
    // Quoted-printable at most triples a byte, plus a soft break each 76 characters.
    const uint64_t iMaxEncodedPrompt = limits.iMaxPromptBytes * 3 + limits.iMaxPromptBytes / 20 + 4;
    switch (kind) {
    case TPartKind::Prompt:
        // This counts the text while still encoded, to bound memory as it arrives. Finish measures
        // the decoded prompt against the limit itself.
        if (sEncodedPrompt.size() + iLength > iMaxEncodedPrompt) {
            Refuse(413, "The prompt is longer than " + std::to_string(limits.iMaxPromptBytes) +
                            " bytes.");
            return;
        }
        sEncodedPrompt.append(data, iLength);
        return;
    case TPartKind::Photo: {
        TPhoto &photo = upload.photos.back();
        if (photo.file->Size() + iLength > limits.iMaxPhotoBytes) {
            Refuse(413, "Photo " + std::to_string(upload.photos.size()) + " is larger than " +
                            std::to_string(limits.iMaxPhotoBytes) + " bytes.");
            return;
        }
        // The head may come in several pieces: after a first one of 10 bytes, at most 6 more are
        // added.
        if (photo.sHead.size() < HEAD_BYTES)
            photo.sHead.append(data, std::min(iLength, HEAD_BYTES - photo.sHead.size()));
        if (!photo.file->Write(data, iLength)) {
            Refuse(500, "The photo could not be stored for the request.");
            return;
        }
        upload.iPhotoBytes += iLength;
        return;
    }
    case TPartKind::Ignored:
        return;
    }
}

// Call once, after the last Feed. True means that upload is complete: the prompt decoded and each
// photo, if there are any, given its type.
bool TUploadReader::Finish()
{
    if (refusal.iStatus != 0)
        return false;
    // Only the closing delimiter leads to the epilogue, so a body cut short is refused even if its
    // last part looked whole.
    if (state != TState::Epilogue)
        return Refuse(400, "The body is not complete multipart form data.");
    if (!bHavePrompt)
        return Refuse(400, "The body has no \"content\" part.");
    upload.sPrompt = DecodeQuotedPrintable(sEncodedPrompt);
    if (upload.sPrompt.size() > limits.iMaxPromptBytes)
        return Refuse(413, "The prompt is longer than " + std::to_string(limits.iMaxPromptBytes) +
                               " bytes.");
    for (size_t i = 0; i < upload.photos.size(); ++i) {
        TPhoto &photo = upload.photos[i];
        // Judged by the bytes, not by the type or file name the sender gave. An empty photo has no
        // head and is refused here.
        photo.sMimeType = PictureType(photo.sHead);
        if (photo.sMimeType.empty())
            return Refuse(415, "Photo " + std::to_string(i + 1) +
                                   " is not a JPEG, PNG, WebP or GIF picture.");
    }
    return true;
}
