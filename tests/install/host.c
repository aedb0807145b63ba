/* A host program built against the installed kit, as a C user builds it. */
#include <korvel.h>
#include <stdio.h>

int main(void)
{
    const uint8_t bytes[2] = {0x0F, 0xA0};
    char text[5] = {0};
    if (hex_a(bytes, text, 2) != 4) return 1;
    printf("%s\n", text);
    return 0;
}
