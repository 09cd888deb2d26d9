// The trivial main class both launchers start in the start-up benchmark.
public class TavlanPOS {
    public static void main(String[] args) {
    }
}
