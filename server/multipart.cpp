#include "multipart.h"

#include <httplib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <random>

namespace {

const size_t HEAD_BYTES = 16;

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

// Where the part being read goes.
enum class TPartKind
{
    None,
    Prompt,
    Photo,
    Ignored
};

} // namespace

TSpoolFile::TSpoolFile()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    const std::string sCandidate = (folder / ("quandle-photo-" + RandomHex(24))).string();
#ifdef _WIN32
    // "x": never open a file someone else placed there.
    file = std::fopen(sCandidate.c_str(), "w+bx");
    if (!file)
        return;
    sPath = sCandidate;
#else
    // Never a file someone else placed there, and readable by this user alone from its first
    // moment: the photos are the sellers'.
    const int iDescriptor = open(sCandidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (iDescriptor < 0)
        return;
    file = fdopen(iDescriptor, "w+b");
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
    if (!sPath.empty())
        std::remove(sPath.c_str());
}

bool TSpoolFile::Write(const char *data, size_t iLength)
{
    if (!file || !bWriting || std::fwrite(data, 1, iLength, file) != iLength)
        return false;
    iSize += iLength;
    iPosition = iSize;
    return true;
}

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

std::string RandomHex(int iDigits)
{
    std::random_device random;
    static const char HEX[] = "0123456789abcdef";
    std::string sDigits;
    for (int i = 0; i < iDigits; ++i)
        sDigits += HEX[random() % 16];
    return sDigits;
}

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
    const auto startsWith = [&](const char *sMagic, size_t iLength, size_t iAt = 0) {
        return sHead.size() >= iAt + iLength && sHead.compare(iAt, iLength, sMagic, iLength) == 0;
    };
    if (startsWith("\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (startsWith("\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return "image/gif";
    if (startsWith("RIFF", 4) && startsWith("WEBP", 4, 8))
        return "image/webp";
    return {};
}

bool ReadUpload(const httplib::ContentReader &reader, const TLimits &limits, TUpload &upload,
                TRefusal &refusal)
{
    TPartKind kind = TPartKind::None;
    bool bHavePrompt = false;
    std::string sEncodedPrompt;
    // Quoted-printable at most triples a byte, plus a soft break each 76 characters.
    const uint64_t iMaxEncodedPrompt = limits.iMaxPromptBytes * 3 + limits.iMaxPromptBytes / 20 + 4;
    // After a refusal the rest of the body is read and dropped, so that the sender, still
    // sending, hears the answer instead of a reset connection. The body's length is capped.
    const auto refuse = [&](int iStatus, std::string sReason) {
        if (refusal.iStatus == 0)
            refusal = {iStatus, std::move(sReason)};
        kind = TPartKind::Ignored;
        return true;
    };

    const bool bRead = reader(
        [&](const httplib::MultipartFormData &part) {
            if (refusal.iStatus != 0) {
                kind = TPartKind::Ignored;
            } else if (part.name == "content") {
                if (bHavePrompt)
                    return refuse(400, "The body holds more than one \"content\" part.");
                bHavePrompt = true;
                kind = TPartKind::Prompt;
            } else if (part.name == "csv[]") {
                if (upload.photos.size() >= limits.iMaxPhotos)
                    return refuse(413, "More than " + std::to_string(limits.iMaxPhotos) +
                                           " photos were sent.");
                upload.photos.emplace_back();
                if (!upload.photos.back().file->IsOpen())
                    return refuse(500, "The photo could not be stored for the request.");
                kind = TPartKind::Photo;
            } else {
                kind = TPartKind::Ignored;
            }
            return true;
        },
        [&](const char *data, size_t iLength) {
            switch (kind) {
            case TPartKind::Prompt:
                if (sEncodedPrompt.size() + iLength > iMaxEncodedPrompt)
                    return refuse(413, "The prompt is longer than " +
                                           std::to_string(limits.iMaxPromptBytes) + " bytes.");
                sEncodedPrompt.append(data, iLength);
                return true;
            case TPartKind::Photo: {
                TPhoto &photo = upload.photos.back();
                if (photo.file->Size() + iLength > limits.iMaxPhotoBytes)
                    return refuse(413, "Photo " + std::to_string(upload.photos.size()) +
                                           " is larger than " +
                                           std::to_string(limits.iMaxPhotoBytes) + " bytes.");
                if (photo.sHead.size() < HEAD_BYTES)
                    photo.sHead.append(data, std::min(iLength, HEAD_BYTES - photo.sHead.size()));
                if (!photo.file->Write(data, iLength))
                    return refuse(500, "The photo could not be stored for the request.");
                upload.iPhotoBytes += iLength;
                return true;
            }
            case TPartKind::Ignored:
            case TPartKind::None:
                return true;
            }
            return true;
        });
    if (refusal.iStatus != 0)
        return false;
    if (!bRead) {
        refusal = {400, "The body is not complete multipart form data."};
        return false;
    }
    if (!bHavePrompt) {
        refusal = {400, "The body has no \"content\" part."};
        return false;
    }
    upload.sPrompt = DecodeQuotedPrintable(sEncodedPrompt);
    if (upload.sPrompt.size() > limits.iMaxPromptBytes) {
        refusal = {413, "The prompt is longer than " + std::to_string(limits.iMaxPromptBytes) +
                            " bytes."};
        return false;
    }
    for (size_t i = 0; i < upload.photos.size(); ++i) {
        TPhoto &photo = upload.photos[i];
        photo.sMimeType = PictureType(photo.sHead);
        if (photo.sMimeType.empty()) {
            refusal = {415, "Photo " + std::to_string(i + 1) +
                                " is not a JPEG, PNG, WebP or GIF picture."};
            return false;
        }
    }
    return true;
}
