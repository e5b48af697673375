# A fragment shader whose return value is n uses of F nested in each other's
# arguments, followed by code with errors of its own.
BEGIN {
  print "#define F(x) x"
  print "float4 main() : COLOR {"
  printf "  return float4("
  for (i = 0; i < n; i++) printf "F("
  printf "1.0"
  for (i = 0; i < n; i++) printf ")"
  print ", 0.0, 0.0, 1.0);"
  print "}"
  print "float4 later() { return undeclared; }"
}
