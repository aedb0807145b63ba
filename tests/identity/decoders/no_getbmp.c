/* Stand-in photo decoder library without GetBmp. */
__attribute__((visibility("default"))) int GetBitmap(const char* photo_file, int one)
{
    (void)photo_file;
    return one;
}
