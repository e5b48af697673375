// The real Mono runtime: edbridge resolves the embedding functions by name
// (Debian's Mono lacks 41 of them, the editor's own among them), registers
// its internal calls, and managed code calls them: the input queries answer
// neutral values, the purchase calls reach no iapdialog here (none in the
// module's folder), and a call from a managed thread is reported.
// REQUIRES: mono
// RUN: mcs -nologo -target:library -out:%t.dll %s %S/Inputs/KldManaged.cs
// RUN: %edmonohost alone %t.dll > %t.out
// RUN: FileCheck --match-full-lines %s < %t.out

// CHECK:debug: KLD/mono: function mono_thread_suspend_all_other_threads not found
// CHECK-NEXT:debug: KLD/mono: function mono_thread_pool_cleanup not found
// CHECK-NEXT:debug: KLD/mono: function mono_threads_set_shutting_down not found
// CHECK-NEXT:debug: KLD/mono: function mono_verifier_set_mode not found
// CHECK-NEXT:debug: KLD/mono: function mono_security_set_mode not found
// CHECK-NEXT:debug: KLD/mono: function mono_class_get_userdata_offset not found
// CHECK-NEXT:debug: KLD/mono: function mono_class_get_userdata not found
// CHECK-NEXT:debug: KLD/mono: function mono_class_set_userdata not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_socket_security_enabled_set not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_seh_handler not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_set_unhandled_exception_handler not found
// CHECK-NEXT:debug: KLD/mono: function mono_set_commandline_arguments not found
// CHECK-NEXT:debug: KLD/mono: function mono_type_get_name_full not found
// CHECK-NEXT:debug: KLD/mono: function mono_class_is_generic not found
// CHECK-NEXT:debug: KLD/mono: function mono_class_is_inflated not found
// CHECK-NEXT:debug: KLD/mono: function mirel_mono_method_is_generic not found
// CHECK-NEXT:debug: KLD/mono: function mirel_mono_method_is_inflated not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_thread_clear_domain_fields not found
// CHECK-NEXT:debug: KLD/mono: function mono_set_find_plugin_callback not found
// CHECK-NEXT:debug: KLD/mono: function mono_runtime_unhandled_exception_policy_set not found
// CHECK-NEXT:debug: KLD/mono: function mono_set_ignore_version_and_key_when_finding_assemblies_already_loaded not found
// CHECK-NEXT:debug: KLD/mono: function mono_assembly_name_parse not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_set_embeddinghostname not found
// CHECK-NEXT:debug: KLD/mono: function mono_gchandle_is_in_domain not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_class_is_interface not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_class_is_abstract not found
// CHECK-NEXT:debug: KLD/mono: function mono_thread_push_appdomain_ref not found
// CHECK-NEXT:debug: KLD/mono: function mono_thread_pop_appdomain_ref not found
// CHECK-NEXT:debug: KLD/mono: function mono_loader_get_last_error not found
// CHECK-NEXT:debug: KLD/mono: function mono_loader_error_prepare_exception not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_set_vprintf_func not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_allocate_struct not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_stop_gc_world not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_finalize not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_start_gc_world not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_free_struct not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_calculation_begin not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_calculation_end not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_calculation_from_root not found
// CHECK-NEXT:debug: KLD/mono: function mono_mirel_liveness_calculation_from_statics not found
// CHECK-NEXT:debug: KLD/mono: function g_free not found
// CHECK-NEXT:debug: Unable to load Mono functions!
// CHECK-NEXT:host setCallback

// CHECK-NEXT:screen space: False
// CHECK-NEXT:screen space after set: False
// CHECK-NEXT:touch: 0 0 0 0 0 0 0 0 0 0
// CHECK-NEXT:touch count: 0
// CHECK-NEXT:enabled: False
// CHECK-NEXT:size: 0x0

// CHECK-NEXT:dllpath = {{.*}}edbridge-alone
// CHECK-NEXT:LoadLibrary is failed.
// CHECK-NEXT:NewNative: -1, handle 0
// CHECK-NEXT:OpenNative: -1
// CHECK-NEXT:AbortNative: -1
// CHECK-NEXT:GetState: -1, state 7
// CHECK-NEXT:GetResult: -1, result 7, count 5
// CHECK-NEXT:ReleaseNative: -1
// CHECK-NEXT:GetExceptionInfo: 0, message kept, detail kept

// CHECK-NEXT:get_touchCountSecondary can only be called from the main thread.
// CHECK-NEXT:Constructors and field initializers will be executed from the loading thread when loading a scene.
// CHECK-NEXT:Don't use this function in the constructor or field initializers, instead move initialization code to the Awake or Start function.: 0 at artifacts/generated/KLD/modules/KLDInputBindings.gen:59 (1, 0, 0)
// CHECK-NEXT:ArgumentExceptionget_touchCountSecondary can only be called from the main thread.
// CHECK-NEXT:Constructors and field initializers will be executed from the loading thread when loading a scene.
// CHECK-NEXT:Don't use this function in the constructor or field initializers, instead move initialization code to the Awake or Start function.touch count on a thread: 0
// CHECK-NEXT:done

using System;
using System.Runtime.CompilerServices;
using System.Threading;

public static class EdbridgeTest {
  const int PurchaseDialog = 0x101;

  public static void Run() {
    Console.WriteLine("screen space: " + MirelEngine.KLD.KLDInput.secondaryTouchIsScreenSpace);
    MirelEngine.KLD.KLDInput.secondaryTouchIsScreenSpace = true;
    Console.WriteLine("screen space after set: " + MirelEngine.KLD.KLDInput.secondaryTouchIsScreenSpace);
    var t = MirelEngine.KLD.KLDInput.GetSecondaryTouch(3);
    Console.WriteLine("touch: " + string.Join(" ", new object[] { t.fingerId, t.positionX, t.positionY,
        t.rawPositionX, t.rawPositionY, t.deltaX, t.deltaY, t.deltaTime, t.tapCount, t.phase }));
    Console.WriteLine("touch count: " + MirelEngine.KLD.KLDInput.touchCountSecondary);
    Console.WriteLine("enabled: " + MirelEngine.KLD.KLDInput.secondaryTouchEnabled);
    Console.WriteLine("size: " + MirelEngine.KLD.KLDInput.secondaryTouchWidth + "x" +
                      MirelEngine.KLD.KLDInput.secondaryTouchHeight);

    int handle;
    int code = MirelEngine.KLD.Services.InAppPurchaseDialog.NewNative(PurchaseDialog, out handle);
    Console.WriteLine("NewNative: " + code + ", handle " + handle);
    var parameters = new MirelEngine.KLD.Services.PurchaseOpenParams { command = 1 };
    Console.WriteLine("OpenNative: " +
        MirelEngine.KLD.Services.InAppPurchaseDialog.OpenNative(PurchaseDialog, 1, ref parameters));
    Console.WriteLine("AbortNative: " +
        MirelEngine.KLD.Services.InAppPurchaseDialog.AbortNative(PurchaseDialog, 1));
    int state = 7;
    code = MirelEngine.KLD.Services.InAppPurchaseDialog.GetState(PurchaseDialog, 1, out state);
    Console.WriteLine("GetState: " + code + ", state " + state);
    int result = 7;
    var record = new MirelEngine.KLD.Services.PurchaseResult { productCount = 5 };
    code = MirelEngine.KLD.Services.InAppPurchaseDialog.GetResult(PurchaseDialog, 1, out result, ref record);
    Console.WriteLine("GetResult: " + code + ", result " + result + ", count " + record.productCount);
    Console.WriteLine("ReleaseNative: " +
        MirelEngine.KLD.Services.InAppPurchaseDialog.ReleaseNative(PurchaseDialog, 1));
    string message = "kept", detail = "kept";
    code = MirelEngine.KLD.Error.GetExceptionInfo(ref message, ref detail);
    Console.WriteLine("GetExceptionInfo: " + code + ", message " + message + ", detail " + detail);

    var thread = new Thread(() =>
        Console.WriteLine("touch count on a thread: " + MirelEngine.KLD.KLDInput.touchCountSecondary));
    thread.Start();
    thread.Join();
    Console.WriteLine("done");
  }
}
