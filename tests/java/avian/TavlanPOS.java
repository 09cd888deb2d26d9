import java.io.IOException;

// The test application for Avian's class library, a part of Java 8's. Its system properties steer
// it: tavlan.throw makes main end with an exception that has a cause, tavlan.worker.ms keeps a
// non-daemon thread alive after main returns, tavlan.exit calls System.exit with that status.
public class TavlanPOS {
    public static void main(String[] args) throws Exception {
        if (Boolean.getBoolean("tavlan.throw"))
            throw new IllegalStateException("the till is closed", new IOException("Kasa a\u00e7\u0131lamad\u0131"));
        System.out.println("args=" + args.length);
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
}
