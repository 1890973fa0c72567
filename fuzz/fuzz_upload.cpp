// Arbitrary bytes as an estimation request's body, fed whole and in pieces of a size the input
// picks: the same outcome either way, byte for byte, and whatever is taken keeps within its caps.
#include "multipart.h"

#include <cstdlib>

namespace {

// Small caps, so that inputs reach them.
const TLimits LIMITS = {1 << 20, 3, 512, 256};

struct TOutcome
{
    bool bTaken = false;
    TRefusal refusal;
    std::string sPrompt;
    std::vector<std::string> photos;
};

TOutcome Read(const char *data, size_t iSize, size_t iPiece)
{
    TUploadReader reader(LIMITS, "b");
    for (size_t i = 0; i < iSize && reader.Feed(data + i, std::min(iPiece, iSize - i));
         i += iPiece) {
    }
    TOutcome outcome;
    outcome.bTaken = reader.Finish();
    outcome.refusal = reader.Refusal();
    outcome.sPrompt = reader.Upload().sPrompt;
    for (TPhoto &photo : reader.Upload().photos) {
        std::string sBytes(photo.file->Size(), '\0');
        if (photo.file->ReadAt(0, sBytes.data(), sBytes.size()) != sBytes.size())
            std::abort();
        outcome.photos.push_back(sBytes);
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto *body = reinterpret_cast<const char *>(data + 1);
    const TOutcome whole = Read(body, size - 1, size);
    const TOutcome pieces = Read(body, size - 1, 1 + data[0] % 16);
    if (whole.bTaken != pieces.bTaken || whole.refusal.iStatus != pieces.refusal.iStatus ||
        whole.refusal.sReason != pieces.refusal.sReason)
        std::abort();
    if (!whole.bTaken) {
        if (whole.refusal.iStatus == 0)
            std::abort(); // a body not taken always says why
        return 0;
    }
    if (whole.sPrompt != pieces.sPrompt || whole.photos != pieces.photos ||
        whole.photos.size() > LIMITS.iMaxPhotos || whole.sPrompt.size() > LIMITS.iMaxPromptBytes)
        std::abort();
    for (const std::string &sPhoto : whole.photos)
        if (sPhoto.size() > LIMITS.iMaxPhotoBytes || PictureType(sPhoto.substr(0, 16)).empty())
            std::abort();
    return 0;
}
