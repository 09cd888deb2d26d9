// The main class without a runnable main method.
public class TavlanPOS {
    public static void main(int count) {
    }
}
