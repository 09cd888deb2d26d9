import java.lang.management.ManagementFactory;

// A stand-in for the point-of-sale application: it shows what the launcher gave its JVM.
public class TavlanPOS {
    public static void main(String[] args) {
        System.out.println("TAVLAN POS demo, started by the native launcher");
        System.out.println("  arguments:   " + args.length);
        System.out.println("  JVM options: " + ManagementFactory.getRuntimeMXBean().getInputArguments());
        System.out.println("  class path:  " + System.getProperty("java.class.path"));
        System.out.println("  max heap:    " + Runtime.getRuntime().maxMemory() / (1024 * 1024) + " MiB");
        System.out.println("  Java:        " + System.getProperty("java.vm.name") + " " + Runtime.version());
    }
}
