// The estimation request's body, read as it arrives: the prompt kept, the photos spooled to
// disk, every cap checked before the bytes that would pass it are kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class ContentReader;
}

struct TLimits
{
    uint64_t iMaxBody = 40ull << 20;
    uint64_t iMaxPhotos = 8;
    uint64_t iMaxPhotoBytes = 10ull << 20;
    uint64_t iMaxPromptBytes = 16ull << 10;
};

// A photo's bytes in a temporary file of its own, gone when the object is.
class TSpoolFile
{
public:
    TSpoolFile();
    ~TSpoolFile();
    TSpoolFile(const TSpoolFile &) = delete;
    TSpoolFile &operator=(const TSpoolFile &) = delete;

    bool IsOpen() const { return file != nullptr; }
    bool Write(const char *data, size_t iLength);
    // Reads up to iLength bytes from iOffset; the count read, 0 at the end or on failure.
    size_t ReadAt(uint64_t iOffset, char *data, size_t iLength);
    uint64_t Size() const { return iSize; }

private:
    std::FILE *file = nullptr;
    std::string sPath; // kept only where an open file cannot be unlinked (Windows)
    uint64_t iSize = 0;
    uint64_t iPosition = 0;
    bool bWriting = true;
};

struct TPhoto
{
    std::unique_ptr<TSpoolFile> file = std::make_unique<TSpoolFile>();
    std::string sHead;     // the first bytes, for telling the picture type
    std::string sMimeType; // set once the whole part has arrived
};

struct TUpload
{
    std::string sPrompt; // UTF-8, quoted-printable decoded
    std::vector<TPhoto> photos;
    uint64_t iPhotoBytes = 0;
};

// Why a body was refused: the status to answer with and a short text for the sender.
struct TRefusal
{
    int iStatus = 0;
    std::string sReason;
};

// Reads the body through the library's streaming multipart reader. False with the refusal set
// when the body breaks a cap or the rules of the request.
bool ReadUpload(const httplib::ContentReader &reader, const TLimits &limits, TUpload &upload,
                TRefusal &refusal);

std::string DecodeQuotedPrintable(const std::string &sEncoded);
// iDigits random hexadecimal digits, for names nobody can guess.
std::string RandomHex(int iDigits);
// "image/jpeg", "image/png", "image/webp" or "image/gif" from the first bytes; empty otherwise.
std::string PictureType(const std::string &sHead);
