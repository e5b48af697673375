// The managed side of the KLD platform's internal calls, as the game's
// assemblies declare them; compiled into each test's assembly.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MirelEngine.KLD {
  [StructLayout(LayoutKind.Sequential)]
  public struct Touch {
    public int fingerId;
    public float positionX, positionY, rawPositionX, rawPositionY, deltaX, deltaY;
    public float deltaTime;
    public int tapCount, phase;
  }

  public static class KLDInput {
    public static extern bool secondaryTouchIsScreenSpace {
      [MethodImpl(MethodImplOptions.InternalCall)] get;
      [MethodImpl(MethodImplOptions.InternalCall)] set;
    }
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern Touch GetSecondaryTouch(int index);
    public static extern int touchCountSecondary {
      [MethodImpl(MethodImplOptions.InternalCall)] get;
    }
    public static extern bool secondaryTouchEnabled {
      [MethodImpl(MethodImplOptions.InternalCall)] get;
    }
    public static extern int secondaryTouchWidth {
      [MethodImpl(MethodImplOptions.InternalCall)] get;
    }
    public static extern int secondaryTouchHeight {
      [MethodImpl(MethodImplOptions.InternalCall)] get;
    }
  }

  public static class Error {
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int GetExceptionInfo(ref string message, ref string detail);
  }
}

namespace MirelEngine.KLD.Services {
  [StructLayout(LayoutKind.Sequential)]
  public struct PurchaseOpenParams {
    public int command;
    public int[] productIndices;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct ProductResultEntry {
    public string label;
    public string name;
    public string price;
    public object reserved;
    public int type;
    public int purchased;
    public ulong ticketValueA;
    public ulong ticketValueB;
    public int remaining;
    public int consumed;
  }

  [StructLayout(LayoutKind.Sequential)]
  public struct PurchaseResult {
    public int command;
    public int validity;
    public int productCount;
    public ProductResultEntry[] products;
  }

  public static class InAppPurchaseDialog {
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int NewNative(int type, out int handle);
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int ReleaseNative(int type, int handle);
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int OpenNative(int type, int handle, ref PurchaseOpenParams parameters);
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int AbortNative(int type, int handle);
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int GetState(int type, int handle, out int state);
    [MethodImpl(MethodImplOptions.InternalCall)]
    public static extern int GetResult(int type, int handle, out int result, ref PurchaseResult record);
  }
}

