// The estimation request's body, read as it arrives: the prompt kept, the photos spooled to
// disk, every cap checked before the bytes that would pass it are kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// A multipart/form-data body fed as its bytes arrive, in pieces of any size.
class TUploadReader
{
public:
    TUploadReader(const TLimits &limits, const std::string &sBoundary);

    // False once the body is refused; Refusal() says why, and nothing more is taken.
    bool Feed(const char *data, size_t iLength);
    // After the last byte: false, with the refusal set, when the body is not a whole form.
    bool Finish();

    const TRefusal &Refusal() const { return refusal; }
    TUpload &Upload() { return upload; }

private:
    enum class TState
    {
        Preamble,
        AfterDelimiter,
        PartHeaders,
        PartData,
        Epilogue
    };
    enum class TPartKind
    {
        Prompt,
        Photo,
        Ignored
    };

    bool Step();
    bool StartPart(const std::string &sHeaders);
    void TakeData(const char *data, size_t iLength);
    bool Refuse(int iStatus, std::string sReason);

    const TLimits &limits;
    const std::string sDelimiter;
    std::string sPending; // bytes not yet taken, or that may be the start of a delimiter
    size_t iTaken = 0;    // of sPending, during one Feed
    TState state = TState::Preamble;
    TPartKind kind = TPartKind::Ignored;
    bool bHavePrompt = false;
    std::string sEncodedPrompt;
    TUpload upload;
    TRefusal refusal;
};

// The boundary parameter of a multipart/form-data Content-Type; empty when it has none, or when
// the type is another.
std::string FormBoundary(const std::string &sContentType);

std::string DecodeQuotedPrintable(const std::string &sEncoded);
// iDigits random hexadecimal digits, for names nobody can guess.
std::string RandomHex(int iDigits);
// "image/jpeg", "image/png", "image/webp" or "image/gif" from the first bytes; empty otherwise.
std::string PictureType(const std::string &sHead);
