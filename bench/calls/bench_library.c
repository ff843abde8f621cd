/* The export the external-call benchmark calls: number, text, number. */
#include <string.h>

double mix3(double a, const char* text, double b) { return a * 1000.0 + (double)strlen(text) * 10.0 + b; }
