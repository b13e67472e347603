# Sourced by the benchmark scripts: KernelSets BUILD_DIR prints the NN kernel sets the codec of
# that build chooses on this machine, for the short stages and for the long ones (which orders
# count as long depends on the word size), or "unknown" without the kernel benchmark.
KernelSets() {
  local bench="$1/bin/ape_nn_kernels_bench" context
  [ -x "$bench" ] || { echo unknown; return; }
  context=$("$bench" '--benchmark_filter=Kernel/scalar/16$' --benchmark_min_time=0.01 \
    --benchmark_format=json 2>/dev/null)
  echo "$(sed -n 's/.*"nn_kernels_selected": "\([a-z0-9]*\)".*/\1/p' <<<"$context") (long stages:" \
    "$(sed -n 's/.*"nn_kernels_selected_long_stages": "\([a-z0-9]*\)".*/\1/p' <<<"$context"))"
}
