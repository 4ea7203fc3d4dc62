/* c_client.c -- a C program that includes the public header and links -lkirv
 * only: it must compile as C11 without warnings and run without a daemon. */
#include <kirv/kirv.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const char *text = kirv_get_error_message(0);
    if (text == NULL) return 1;
    if (strcmp(kirv_get_error_message(1000), "Unknown error number.") != 0) return 2;
    char *copy = NULL;
    if (!kirv_util_strcpy(&copy, "kirv")) return 3;
    printf("%s: %s\n", copy, text);
    return 0;
}
