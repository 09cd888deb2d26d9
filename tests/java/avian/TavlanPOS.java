import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;

// The test application for Avian's class library, a part of Java 8's. Its system properties steer
// it: tavlan.throw makes main end with an exception that has a cause, tavlan.worker.ms keeps a
// non-daemon thread alive after main returns, tavlan.exit calls System.exit with that status,
// tavlan.where names a file, relative to the folder it runs in, that gets that folder's path;
// tavlan.until names a file whose appearance there ends main, which waits for it until then;
// tavlan.hook names a file that a shutdown hook writes; tavlan.pay makes a thread other than main
// end with an uncaught exception, as a button's handler on JavaFX's thread does.
public class TavlanPOS {
    public static void main(String[] args) throws Exception {
        final String hook = System.getProperty("tavlan.hook");
        if (hook != null) {
            Runtime.getRuntime().addShutdownHook(new Thread(new Runnable() {
                public void run() {
                    try {
                        FileOutputStream out = new FileOutputStream(hook);
                        out.write("hooks ran".getBytes("UTF-8"));
                        out.close();
                    } catch (IOException e) {
                        throw new RuntimeException(e);
                    }
                }
            }));
        }
        if (Boolean.getBoolean("tavlan.pay")) {
            Thread pay = new Thread(new Runnable() {
                public void run() {
                    throw new NullPointerException("the Pay button's handler");
                }
            }, "JavaFX Application Thread");
            pay.start();
            pay.join();
        }
        if (Boolean.getBoolean("tavlan.throw"))
            throw new IllegalStateException("the till is closed", new IOException("Kasa a\u00e7\u0131lamad\u0131"));
        System.out.println("args=" + args.length);
        String where = System.getProperty("tavlan.where");
        if (where != null)
            writeWhere(where);
        String until = System.getProperty("tavlan.until");
        while (until != null && !new File(until).exists())
            Thread.sleep(50);
        String exit = System.getProperty("tavlan.exit");
        if (exit != null)
            System.exit(Integer.parseInt(exit));
        final long workerMillis = Long.parseLong(System.getProperty("tavlan.worker.ms", "0"));
        if (workerMillis > 0) {
            new Thread(new Runnable() {
                public void run() {
                    try {
                        Thread.sleep(workerMillis);
                    } catch (InterruptedException e) {
                        return;
                    }
                    System.out.println("worker done");
                }
            }).start();
        }
        System.out.println("main done");
    }

    // Whole or not at all, for a test that waits for the file to appear.
    private static void writeWhere(String name) throws IOException {
        File partial = new File(name + ".partial");
        FileOutputStream out = new FileOutputStream(partial);
        out.write(System.getProperty("user.dir").getBytes("UTF-8"));
        out.close();
        if (!partial.renameTo(new File(name)))
            throw new IOException("cannot name " + name);
    }
}
