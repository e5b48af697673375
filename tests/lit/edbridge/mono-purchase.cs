// The real iapdialog driven from C# through edbridge, under the real Mono
// runtime: the purchase dialog opens over the editor's window, the headless
// window layer presses its buttons, and the results, the products and the
// error text come back into managed code. ReleaseNative unloads iapdialog, so
// the next NewNative starts afresh, while ticket.dat keeps the purchase.
// REQUIRES: mono
// RUN: mcs -nologo -target:library -out:%t.dll %s %S/Inputs/KldManaged.cs
// RUN: rm -rf %t.dir && mkdir %t.dir && cd %t.dir && %edmonohost --app-info real %t.dll > %t.out
// RUN: FileCheck --match-full-lines %s < %t.out
// RUN: FileCheck --match-full-lines --check-prefix=TICKET %s < %t.dir/ticket.dat

// CHECK:host setCallback
// CHECK-NEXT:dllpath = {{.*}}edbridge-real
// CHECK-NEXT:### CommonDialog_NewNative: 0
// CHECK-NEXT:### CommonDialog_NewNative: 0
// CHECK-NEXT:NewNative: 0

// A purchase before the product information is refused with its reason.
// CHECK-NEXT:### CommonDialog_OpenNative: -2141716476
// CHECK-NEXT:Purchase before GetProductInfo: -2141716476
// CHECK-NEXT:### Error_GetExceptionInfoNative: 0
// CHECK-NEXT:error: 0, message "Product information is invalid or not retrieved\n", detail null
// CHECK-NEXT:### Error_GetExceptionInfoNative: 0
// CHECK-NEXT:error: 0, message null, detail null

// CHECK-NEXT:### CommonDialog_OpenNative: 0
// CHECK-NEXT:open GetProductInfo: 0
// CHECK-NEXT:### CommonDialog_GetState: 0
// CHECK-NEXT:state 1, text "GetProductInfo coin sword", editor enabled False
// CHECK-NEXT:clicked 1: True
// CHECK-NEXT:### CommonDialog_GetState: 0
// CHECK-NEXT:state 2, editor enabled True
// CHECK-NEXT:GetResult: 0, result 0, command 1, validity 1, count 2
// CHECK-NEXT:  coin "" $coin type 1 purchased 0 remaining 0 consumed 0
// CHECK-NEXT:  sword "" $sword type 0 purchased 0 remaining 0 consumed 0

// CHECK-NEXT:### CommonDialog_OpenNative: 0
// CHECK-NEXT:open GetTicketInfo: 0
// CHECK-NEXT:clicked 1: True
// CHECK-NEXT:GetResult: 0, result 0, command 2, validity 3, count 2

// CHECK-NEXT:### CommonDialog_OpenNative: 0
// CHECK-NEXT:open Purchase: 0
// CHECK-NEXT:### CommonDialog_GetState: 0
// CHECK-NEXT:state 1, text "Purchase coin", editor enabled False
// CHECK-NEXT:### CommonDialog_AbortNative: -2141716474
// CHECK-NEXT:abort: -2141716474
// CHECK-NEXT:clicked 1: True
// CHECK-NEXT:GetResult: 0, result 0, command 3, validity 3, count 2
// CHECK-NEXT:  coin "" $coin type 1 purchased 1 remaining 1 consumed 0

// Off the main thread a call is reported and still answered.
// CHECK-NEXT:GetState can only be called from the main thread.
// CHECK-NEXT:Constructors and field initializers will be executed from the loading thread when loading a scene.
// CHECK-NEXT:Don't use this function in the constructor or field initializers, instead move initialization code to the Awake or Start function.: 0 at artifacts/generated/KLD/modules/InAppPurchaseBindings.gen:309 (1, 0, 0)
// CHECK-NEXT:ArgumentExceptionGetState can only be called from the main thread.
// CHECK-NEXT:Constructors and field initializers will be executed from the loading thread when loading a scene.
// CHECK-NEXT:Don't use this function in the constructor or field initializers, instead move initialization code to the Awake or Start function.### CommonDialog_GetState: 0
// CHECK-NEXT:state on a thread: 2

// A refused consume leaves a reason behind; the release unloads iapdialog,
// and the new load has none.
// CHECK-NEXT:### CommonDialog_OpenNative: -2141716476
// CHECK-NEXT:Consume of sword: -2141716476
// CHECK-NEXT:### CommonDialog_ReleaseNative: 0
// CHECK-NEXT:ReleaseNative: 0
// CHECK-NEXT:GetState after release: -1
// CHECK-NEXT:error after release: 0, message kept
// CHECK-NEXT:dllpath = {{.*}}edbridge-real
// CHECK-NEXT:### CommonDialog_NewNative: 0
// CHECK-NEXT:### CommonDialog_NewNative: 0
// CHECK-NEXT:NewNative: 0
// CHECK-NEXT:### Error_GetExceptionInfoNative: 0
// CHECK-NEXT:error: 0, message null, detail null

// ticket.dat kept the purchase; the product information is to be fetched
// again.
// CHECK-NEXT:### CommonDialog_OpenNative: 0
// CHECK-NEXT:open GetTicketInfo: 0
// CHECK-NEXT:clicked 1: True
// CHECK-NEXT:GetResult: 0, result 0, command 2, validity 2, count 2
// CHECK-NEXT:  coin "" type 1 purchased 1 remaining 1 consumed 0

// One instance at a time.
// CHECK-NEXT:dllpath = {{.*}}edbridge-real
// CHECK-NEXT:### CommonDialog_NewNative: 0
// CHECK-NEXT:### CommonDialog_NewNative: -2141716476
// CHECK-NEXT:second NewNative: -2141716476
// CHECK-NEXT:### CommonDialog_ReleaseNative: 0
// CHECK-NEXT:ReleaseNative: 0
// CHECK-NEXT:GetState after release: -1
// CHECK-NEXT:done

// TICKET:coin 1 0000000000000000 0000000000000000 1 0
// TICKET-NEXT:sword 0 0000000000000000 0000000000000000 0 0

using System;
using System.Runtime.CompilerServices;
using System.Threading;

public static class EdbridgeTest {
  // The host's own calls: iapdialog's headless window layer.
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern bool ClickButton(int id);
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern string DialogText();
  [MethodImpl(MethodImplOptions.InternalCall)]
  static extern bool EditorEnabled();

  const int Dialog = 0x101;
  const int GetProductInfo = 1, GetTicketInfo = 2, Purchase = 3, Consume = 4;
  static int handle;

  static int Open(int command, params int[] indices) {
    var parameters = new MirelEngine.KLD.Services.PurchaseOpenParams {
      command = command, productIndices = indices
    };
    return MirelEngine.KLD.Services.InAppPurchaseDialog.OpenNative(Dialog, handle, ref parameters);
  }

  static int State() {
    int state;
    MirelEngine.KLD.Services.InAppPurchaseDialog.GetState(Dialog, handle, out state);
    return state;
  }

  static string Show(string text) {
    return text == null ? "null" : "\"" + text.Replace("\n", "\\n") + "\"";
  }

  static void Error() {
    string message = "kept", detail = "kept";
    int code = MirelEngine.KLD.Error.GetExceptionInfo(ref message, ref detail);
    Console.WriteLine("error: " + code + ", message " + Show(message) + ", detail " + Show(detail));
  }

  static void Click(int id) { Console.WriteLine("clicked " + id + ": " + ClickButton(id)); }

  static void Result(int products) {
    int result;
    var record = new MirelEngine.KLD.Services.PurchaseResult {
      products = new MirelEngine.KLD.Services.ProductResultEntry[2]
    };
    int code = MirelEngine.KLD.Services.InAppPurchaseDialog.GetResult(Dialog, handle, out result, ref record);
    Console.WriteLine("GetResult: " + code + ", result " + result + ", command " + record.command +
                      ", validity " + record.validity + ", count " + record.productCount);
    for (int i = 0; i < products; ++i) {
      var p = record.products[i];
      Console.WriteLine("  " + p.label + " " + Show(p.name) + " " + p.price + " type " + p.type +
                        " purchased " + p.purchased + " remaining " + p.remaining +
                        " consumed " + p.consumed);
    }
  }

  static void New(string what) {
    Console.WriteLine(what + ": " + MirelEngine.KLD.Services.InAppPurchaseDialog.NewNative(Dialog, out handle));
  }

  static void Release() {
    Console.WriteLine("ReleaseNative: " + MirelEngine.KLD.Services.InAppPurchaseDialog.ReleaseNative(Dialog, handle));
    int state = 7;
    int code = MirelEngine.KLD.Services.InAppPurchaseDialog.GetState(Dialog, handle, out state);
    Console.WriteLine("GetState after release: " + code);
  }

  public static void Run() {
    New("NewNative");
    Console.WriteLine("Purchase before GetProductInfo: " + Open(Purchase, 0));
    Error();
    Error();

    Console.WriteLine("open GetProductInfo: " + Open(GetProductInfo, 0, 1));
    Console.WriteLine("state " + State() + ", text " + Show(DialogText()) + ", editor enabled " + EditorEnabled());
    Click(1);
    Console.WriteLine("state " + State() + ", editor enabled " + EditorEnabled());
    Result(2);

    Console.WriteLine("open GetTicketInfo: " + Open(GetTicketInfo));
    Click(1);
    Result(0);

    Console.WriteLine("open Purchase: " + Open(Purchase, 0));
    Console.WriteLine("state " + State() + ", text " + Show(DialogText()) + ", editor enabled " + EditorEnabled());
    Console.WriteLine("abort: " + MirelEngine.KLD.Services.InAppPurchaseDialog.AbortNative(Dialog, handle));
    Click(1);
    Result(1);

    var thread = new Thread(() => Console.WriteLine("state on a thread: " + State()));
    thread.Start();
    thread.Join();

    Console.WriteLine("Consume of sword: " + Open(Consume, 1));
    Release();
    string message = "kept", detail = "kept";
    Console.WriteLine("error after release: " + MirelEngine.KLD.Error.GetExceptionInfo(ref message, ref detail) +
                      ", message " + message);
    New("NewNative");
    Error();

    Console.WriteLine("open GetTicketInfo: " + Open(GetTicketInfo));
    Click(1);
    Result(1);

    int first = handle;
    New("second NewNative");
    handle = first;
    Release();
    Console.WriteLine("done");
  }
}
