/* lib/square.h: arithmetic helpers of the example program. */
#ifndef SQUARE_H
#define SQUARE_H

#define SQUARE(x) ((x) * (x))

#endif
