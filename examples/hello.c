/* hello.c: the example program of tolm.

   tolm examples/hello.c            the preprocessed text
   tolm -DLOUD examples/hello.c     the other branch of #ifdef LOUD

   It reads three files: greet.h, and lib/square.h both from here and from
   greet.h. */
#include "greet.h"
#include "lib/square.h"

int main(void)
{
#ifdef LOUD
    greet("WORLD");
#else
    greet("world");
#endif
    printf("%d squared is %d\n", 7, SQUARE(7));
    return 0;
}
