package tavlan.launcher;

// The launcher's shutdown hook, added before the application's main runs. The JVM starts it with
// the application's hooks as soon as its shutdown begins (System.exit, the end of the last
// non-daemon thread, SIGTERM), so that the launcher knows before any hook may meet a fatal error:
// a till that is closing stays closed. Its native method is the launcher's, registered through
// JNI; the class is defined from these bytes, compiled for Java 8 so that every JVM takes them.
final class Closing extends Thread {
    private Closing() {
        super("TAVLAN POS closing");
    }

    private static native void closing();

    @Override
    public void run() {
        closing();
    }

    static void install() {
        Runtime.getRuntime().addShutdownHook(new Closing());
    }
}
