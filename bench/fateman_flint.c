/* The Fateman benchmark over FLINT alone: f = (1+x+y+z+t)^n, then f*(f+1),
 * printing the number of terms of the product. Run as a whole process by
 * fateman_bench beside the kernel and PARI/GP. */
#include <flint/fmpz_mpoly.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  ulong n = argc > 1 ? strtoul(argv[1], NULL, 10) : 20;
  const char *vars[] = {"x", "y", "z", "t"};
  fmpz_mpoly_ctx_t ctx;
  fmpz_mpoly_t f, g, h;
  fmpz_mpoly_ctx_init(ctx, 4, ORD_DEGLEX);
  fmpz_mpoly_init(f, ctx);
  fmpz_mpoly_init(g, ctx);
  fmpz_mpoly_init(h, ctx);
  fmpz_mpoly_set_str_pretty(f, "1+x+y+z+t", vars, ctx);
  fmpz_mpoly_pow_ui(f, f, n, ctx);
  fmpz_mpoly_add_ui(g, f, 1, ctx);
  fmpz_mpoly_mul(h, f, g, ctx);
  printf("%ld\n", (long)fmpz_mpoly_length(h, ctx));
  return 0;
}
