import com.sun.management.HotSpotDiagnosticMXBean;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Field;

// Tells the test what the JVM received. Its system properties steer it: tavlan.throw makes main
// end with an exception that has a cause, tavlan.worker.ms keeps a non-daemon thread alive after
// main returns, tavlan.exit calls System.exit with that status, and tavlan.crash writes to
// address 0 as a faulty native driver would, a fatal error of the JVM; tavlan.hook names a file
// that a shutdown hook writes; tavlan.hookCrash has a shutdown hook meet that fatal error;
// tavlan.lib names a class of the class path whose VERSION main prints.
public class TavlanPOS {
    static void crash() throws ReflectiveOperationException {
        Field field = Class.forName("sun.misc.Unsafe").getDeclaredField("theUnsafe");
        field.setAccessible(true);
        ((sun.misc.Unsafe) field.get(null)).putInt(0L, 42);
    }

    public static void main(String[] args) throws Exception {
        if (Boolean.getBoolean("tavlan.hookCrash"))
            Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                try {
                    crash();
                } catch (ReflectiveOperationException e) {
                    throw new IllegalStateException(e);
                }
            }));
        String hook = System.getProperty("tavlan.hook");
        if (hook != null)
            Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                try {
                    java.nio.file.Files.writeString(java.nio.file.Path.of(hook), "hooks ran");
                } catch (IOException e) {
                    throw new java.io.UncheckedIOException(e);
                }
            }));
        if (Boolean.getBoolean("tavlan.throw"))
            throw new IllegalStateException("the till is closed", new IOException("Kasa a\u00e7\u0131lamad\u0131"));
        if (System.getProperty("tavlan.exit") != null) {
            System.out.println("exiting");
            System.exit(Integer.getInteger("tavlan.exit"));
        }
        if (Boolean.getBoolean("tavlan.crash"))
            crash();
        HotSpotDiagnosticMXBean hotspot = ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
        System.out.println("args=" + args.length);
        System.out.println("input=" + ManagementFactory.getRuntimeMXBean().getInputArguments());
        System.out.println("classpath=" + System.getProperty("java.class.path"));
        System.out.println("MaxHeapSize=" + hotspot.getVMOption("MaxHeapSize").getValue());
        System.out.println("InitialHeapSize=" + hotspot.getVMOption("InitialHeapSize").getValue());
        long workerMillis = Long.getLong("tavlan.worker.ms", 0);
        if (workerMillis > 0) {
            Thread worker = new Thread(() -> {
                try {
                    Thread.sleep(workerMillis);
                } catch (InterruptedException e) {
                    return;
                }
                System.out.println("worker done");
            });
            worker.start();
        }
        String lib = System.getProperty("tavlan.lib");
        if (lib != null)
            System.out.println("lib=" + Class.forName(lib).getField("VERSION").get(null));
        System.out.println("main done");
    }
}
