/* A host program built against the installed packages' headers and pkg-config files: the USB
 * reader's version through Korvel, then the card holder's record through Orvane. */
#include <korvel.h>
#include <orvane.h>
#include <stdio.h>

int main(void)
{
    char version[4096];
    int32_t reader = qx_init(100, 0);
    if (reader <= 0 || qx_getver(reader, version) != 0) {
        fprintf(stderr, "no version from the USB reader (%d)\n", reader);
        return 1;
    }
    qx_exit(reader);
    printf("%s\n", version);

    card_user_info info;
    int32_t status = 0;
    char name_hex[9] = {0};
    int32_t card_user = icc_reader_open("USB");
    if (card_user <= 0 || icc_reader_get_card_user_info(card_user, NULL, &info, &status) != 0) {
        fprintf(stderr, "no card holder's record (%d)\n", card_user);
        return 1;
    }
    icc_reader_close(card_user);
    hex_a((const uint8_t*)info.slot5, name_hex, 4);
    printf("%s %s\n", info.slot4, name_hex);
    return 0;
}
