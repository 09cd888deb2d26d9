import java.text.NumberFormat;
import java.util.Locale;

import javafx.animation.PauseTransition;
import javafx.application.Application;
import javafx.geometry.Insets;
import javafx.geometry.Pos;
import javafx.scene.Scene;
import javafx.scene.control.Button;
import javafx.scene.control.Label;
import javafx.scene.control.ListView;
import javafx.scene.layout.BorderPane;
import javafx.scene.layout.HBox;
import javafx.scene.layout.TilePane;
import javafx.stage.Stage;
import javafx.stage.WindowEvent;
import javafx.util.Duration;

// A small point-of-sale screen: product buttons, the receipt so far and its running total.
// -Dtavlan.demo.closeAfterMs=N closes the window N ms after it was shown, as its close box would;
// -Dtavlan.demo.reportShown=true prints "shown" then, for measuring the time to the window.
public class TavlanPOS extends Application {
    private static final String[] NAMES = {"Çay", "Simit", "Su", "Kahve", "Ayran", "Poğaça"};
    private static final long[] PRICES_KURUS = {1500, 2000, 1000, 4500, 2500, 3000};
    private static final NumberFormat MONEY = NumberFormat.getCurrencyInstance(new Locale("tr", "TR"));

    private long totalKurus;

    public static void main(String[] args) {
        launch(args);
    }

    @Override
    public void start(Stage stage) {
        ListView<String> receipt = new ListView<>();
        Label total = new Label();
        total.setStyle("-fx-font-size: 28px; -fx-font-weight: bold; -fx-text-fill: #0f766e;");
        showTotal(total);

        TilePane products = new TilePane(10, 10);
        products.setPrefColumns(2);
        for (int i = 0; i < NAMES.length; i++) {
            String line = NAMES[i] + "  " + MONEY.format(PRICES_KURUS[i] / 100.0);
            long price = PRICES_KURUS[i];
            Button product = new Button(line);
            product.setPrefSize(170, 70);
            product.setStyle("-fx-font-size: 16px; -fx-base: #f59e0b;");
            product.setOnAction(e -> {
                receipt.getItems().add(line);
                totalKurus += price;
                showTotal(total);
            });
            products.getChildren().add(product);
        }
        Button clear = new Button("Yeni satış");
        clear.setOnAction(e -> {
            receipt.getItems().clear();
            totalKurus = 0;
            showTotal(total);
        });

        HBox footer = new HBox(20, clear, total);
        footer.setAlignment(Pos.CENTER_RIGHT);
        BorderPane root = new BorderPane(receipt, null, null, footer, products);
        root.setPadding(new Insets(12));
        BorderPane.setMargin(products, new Insets(0, 12, 0, 0));
        BorderPane.setMargin(footer, new Insets(12, 0, 0, 0));
        root.setStyle("-fx-background-color: #e6f2f0;");

        stage.setTitle("TAVLAN POS");
        stage.setScene(new Scene(root, 640, 420));
        Long closeAfter = Long.getLong("tavlan.demo.closeAfterMs");
        boolean reportShown = Boolean.getBoolean("tavlan.demo.reportShown");
        if (closeAfter != null || reportShown) {
            stage.setOnShown(shown -> {
                if (reportShown)
                    System.out.println("shown");
                if (closeAfter == null)
                    return;
                PauseTransition wait = new PauseTransition(Duration.millis(closeAfter));
                wait.setOnFinished(e -> {
                    stage.fireEvent(new WindowEvent(stage, WindowEvent.WINDOW_CLOSE_REQUEST));
                    stage.close();
                });
                wait.play();
            });
        }
        stage.show();
        // A sale in progress, so that the screen shows what the till does.
        ((Button) products.getChildren().get(0)).fire();
        ((Button) products.getChildren().get(1)).fire();
    }

    private void showTotal(Label total) {
        total.setText("Toplam: " + MONEY.format(totalKurus / 100.0));
    }
}
