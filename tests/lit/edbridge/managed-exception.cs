// An exception that escapes the managed test ends edmonohost with its name,
// its message and exit code 1, not with Mono's abort. Before it, NewNative
// without ./Temp/app.info says on the debugger output why the catalogue is
// empty.
// REQUIRES: mono
// RUN: mcs -nologo -target:library -out:%t.dll %s %S/Inputs/KldManaged.cs
// RUN: rm -rf %t.dir && mkdir %t.dir && cd %t.dir && not %edmonohost real %t.dll > %t.out 2> %t.err
// RUN: FileCheck --match-full-lines %s < %t.out
// RUN: FileCheck --match-full-lines --check-prefix=ERR %s < %t.err

// CHECK:NewNative: 0
// CHECK-NEXT:throwing

// ERR:iapdialog: cannot read ./Temp/app.info: No such file or directory
// ERR:edmonohost: managed exception: System.InvalidOperationException: the test gave up
// ERR-NOT:{{.}}

using System;

public static class EdbridgeTest {
  public static void Run() {
    int handle;
    Console.WriteLine("NewNative: " + MirelEngine.KLD.Services.InAppPurchaseDialog.NewNative(0x101, out handle));
    Console.WriteLine("throwing");
    throw new InvalidOperationException("the test gave up");
  }
}
