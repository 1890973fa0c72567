// A Facebook companion in a hurry: prints its lines as fast as it can, every other one a listing
// line with an id of its own, the rest noise of the same length.
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const int iLines = argc > 1 ? std::atoi(argv[1]) : 20000;
    for (int i = 0; i < iLines; ++i) {
        if (i % 2 == 0)
            std::printf("FaceBook_Listing_Start:[%09d]FaceBook_Listing_Title:[Oak desk %d]"
                        "FaceBook_Listing_Desc:[Solid oak, two drawers]FaceBook_Listing_Price:[40]"
                        "FaceBook_Listing_Date:[5 Mar 2024]\r\n",
                        i, i);
        else
            std::printf("Posting... the browser is at step %09d of the listing form, please "
                        "wait for it to finish before closing this window\r\n",
                        i);
    }
    return 0;
}
